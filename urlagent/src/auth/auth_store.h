// Stored authorization: the user name and password a user gave for a server (or a proxy),
// remembered per browser process so that the next transfer to the same address need not
// ask again. Kept in the kernel's key store (the user's keyring) when it is usable, each
// entry with the idle time as its timeout; else in a 0600 file in a 0700 folder of the
// runtime folder, the names and passwords sealed (AES-256-GCM) under a key of that folder.
// Everything is forgotten when the machine starts again, when the browser process
// changes, and after the idle time without use. Server and proxy entries never meet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tb::urlagent {

enum class AuthKind { server, proxy };
enum class AuthBackend { keyring, file };

// Which store is in use: the keyring when a key can be added to it, else the file.
AuthBackend auth_backend();
// Tests: forces a backend (or goes back to probing with `probe`), the clock (seconds
// since 1970) and the file store's folder.
void set_auth_backend(AuthBackend backend, bool probe = false);
void set_auth_clock(std::function<int64_t()> clock); // null: time()
void set_auth_folder(const std::string &folder);     // "": <runtime folder>/urlagent/auth
// The keyring's name in the user's keyring (tests give theirs a name of their own).
void set_auth_keyring_name(const std::string &name);
// The idle time (seconds): the URL module's authorization lifetime.
void set_auth_idle_seconds(int64_t seconds);

// Whether a URL may be stored: scheme exactly "http" or "https" and no "@" in its host part.
bool auth_url_qualifies(const std::string &url);

// Stores the pair for the URL (its part before "?"); a URL that does not qualify is
// ignored. 0 or -1 (error registered).
int16_t SarvekURLAddAuthEntry(const std::string &browser, int32_t browserPid, const std::string &url,
                              const std::string &user, const std::string &password,
                              AuthKind kind = AuthKind::server);
// The stored pair of the URL; false when none.
bool find_auth_entry(const std::string &browser, int32_t browserPid, const std::string &url, AuthKind kind,
                     std::string *user, std::string *password);
// The URL with the stored server pair as its user information (each percent-encoded as
// RFC 3986 §3.2.1 requires), or the URL unchanged. 0 or -1.
int16_t SarvekURLAdjustForAuth(const std::string &browser, int32_t browserPid, const std::string &url,
                               std::string *adjusted);
// User information of RFC 3986 §3.2.1: unreserved characters and sub-delimiters kept,
// every other byte percent-encoded (":" too, so a user name cannot end early).
std::string encode_userinfo(const std::string &text);
// Forgets everything (both stores); the keyring leaves the user's keyring.
void clear_auth_store();

} // namespace tb::urlagent
