// The URL module's mail requests: a "mailto:" address or the mail form's
// "send_mail_message" made into the agent's mail form (10001 of the viewer bundle) with
// the request data enclosed, or, for a filled mail form or an address that names all
// five fields, sent at once through the relay of the mail preferences. A mail with Bcc
// addresses goes in two transfers: To and Cc first, without the Bcc header; then the Bcc
// addresses alone, with it.
//
// When the preference "useMAPI" asks for the user's mail program, xdg-email opens it with
// the address's fields and the data as an attachment, a file that stays for a day after
// the agent has ended; without xdg-email (or when it says it cannot run) the mail goes the
// relay's way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/framework.h"
#include "url/http_transfer.h"

namespace tb::urlagent {

// Bundle ids and messages of mail.
enum : uint32_t {
    kPrefMailHost = 7250,          // "mailHost"
    kPrefReturnAddress = 7251,     // "returnEmailAddress"
    kPrefAttachmentName = 8115,    // "defaultFilenameForEmailAttachment"
    kMailFormResource = 10001
};
enum : int32_t {
    kLocMailTo = 23200,
    kLocBuildMessage = 23207,
    kMsgFillPreferences = 23203, // "Please fill out the preferences form before sending mail."
    kMsgNoMailTo = 23208,        // "Please fill in the 'Mail To:' field before sending the mail."
    kMsgBadMailto = 25219,       // "The mailto: URL is incorrectly formed."
    kMsgMailFailed = 23146,      // "One or more errors occurred. No message was sent."
    kLocMailProgram = 25214
};

// The network transfers with the agent's mail.
class MailTransfers : public HttpTransfers {
  public:
    ~MailTransfers() override;
    int16_t send_smtp_mail(SarvekInstance *inst, const std::string &address) override;
    int16_t send_mapi_mail(SarvekInstance *inst, const std::string &address) override;
    bool network_idle() override;
};

int16_t SarvekURLMailTo(SarvekInstance *inst, const std::string &address, VQSObject reqPool, const char *reqType,
                        VQSObject respPool, char **respType);

// The user's mail program: the program started (looked up on PATH, never through a
// shell) with these arguments after its name; "xdg-email" unless a test sets another.
void set_mail_program(const std::string &program); // "" restores xdg-email
// The argument vector for a mailto address and an attachment ("" for none): the fields in
// one mailto URL encoded in full (mail::program_mailto), the attachment as "--attach";
// false with the address refused, an attachment path that cannot go to the mail program
// (mail::attachment_path_fault), or a command line longer than the system starts a
// program with (the fields in one argument of at most 32 pages, room kept for the
// attachment xdg-email adds), *why (when given) saying why (message 25219).
bool mail_program_arguments(const std::string &address, const std::string &attachment, std::vector<std::string> *argv,
                            std::string *why = nullptr);
// The attachments handed to the mail program stay after the agent has ended, in
// <user folder>/Tamberly/Viewer 6.5/mail-attachments (0700), one 0700 folder per mail
// holding its 0600 file: the program reads the file when the person sends the mail. Each
// level below the user's folder is opened without following a link and must be this
// user's, writable by nobody else (mail-attachments: 0700); the file is written through
// the folders so opened, its name cut to the file system's limit with its suffix kept.
// The agent removes, at its start, each mail's folder whose files were last written a day
// ago or more.
void remove_old_mail_attachments();
// The mail program's part of the loop (its pidfd while it runs).
void mail_wait_set(std::vector<pollfd> &fds, int *timeoutMs);
void mail_on_ready(const std::vector<pollfd> &fds);

} // namespace tb::urlagent
