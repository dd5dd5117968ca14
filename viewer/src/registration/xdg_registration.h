// How the desktop knows the viewer: a desktop entry, a shared-mime-info package for the
// form types and the default application in mimeapps.list, all in the user's XDG folders.
// Registering twice changes nothing; unregistering removes only what is ours, and another
// program's default for a form type is never replaced.
#pragma once

#include <string>
#include <vector>

namespace tb::viewer {

inline constexpr const char *kDesktopFileName = "lumaview.desktop";
inline constexpr const char *kMimePackageName = "tamberly-xfdl.xml";
inline constexpr const char *kFormMimeType = "application/vnd.xfdl";
inline constexpr const char *kFormMimeAlias = "application/x-xfdl";

struct XdgPlaces {
    std::string dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::string configHome; // $XDG_CONFIG_HOME, else ~/.config
};

// The user's places from the environment; false without a home.
bool xdg_places(XdgPlaces *out);

// The Exec value for the program: the whole path quoted by the desktop entry's rules,
// then %f.
std::string desktop_exec_value(const std::string &program);
std::string desktop_entry_text(const std::string &program);
std::string mime_package_text();

// mimeapps.list with our default for each form type added where the type has none (or
// already ours); other lines, sections and defaults stay as they are.
std::string mimeapps_with_default(const std::string &text, const std::vector<std::string> &types,
                                  const std::string &desktopFile);
// mimeapps.list without our defaults (only lines whose value is exactly ours).
std::string mimeapps_without_default(const std::string &text, const std::vector<std::string> &types,
                                     const std::string &desktopFile);

// Writes the three files (only when their content changes) and refreshes the user's MIME
// database. False with the reason in *error.
bool register_viewer(const XdgPlaces &places, const std::string &program, std::string *error);
bool unregister_viewer(const XdgPlaces &places, std::string *error);

// The machine's folder of signature trust points, `<all users' folder>/Tamberly/
// KTRV47TrustPoints`, made (0755) with its parent when missing; its path, or "" with the
// reason in *error (a file in the way, no right to write there).
std::string prepare_trust_points(const std::string &allUsersFolder, std::string *error);

} // namespace tb::viewer
