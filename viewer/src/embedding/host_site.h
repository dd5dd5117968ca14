// The host's own display site, reached over the embedding connection: while the host has
// offered one (OfferDisplaySite), the viewer's display site hands the URL agent's calls
// to it. A call goes out as SiteIsAvailable, SiteDisplayURL or SitePostURL with a number;
// the viewer waits for the host's SiteAnswer with that number (at most kAnswerMs, less than
// the agent waits for the viewer's answer); after an OK answer the host sends SiteResult
// with the outcome whenever it has one.
//
// The connection is the one the host's other messages come on. Frames that arrive while
// a call waits are kept, in order, for the connection's reader (take_held), which handles
// them before it reads further.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "embedding/protocol.h"
#include "site/display_site.h"

namespace tb::viewer::embed {

class HostSiteLink : public site::HostSite {
  public:
    // The agent waits 10 s for the viewer's answer; the host gets half of that.
    static constexpr int kAnswerMs = 5000;

    // `fd` is the embedding socket and `decoder` the connection's decoder, shared with its
    // reader. `held` is called after each call: the reader then handles the kept frames and
    // what the call left in the decoder, or ends the session when the connection ended.
    HostSiteLink(int fd, Decoder &decoder, std::function<void()> held = {});

    site::HostAnswer is_available(uint32_t call) override;
    site::HostAnswer display_url(uint32_t call, const std::string &url, const std::string &target) override;
    site::HostAnswer post_url(uint32_t call, const std::string &url, const std::string &target,
                              const std::string &dataFile, const std::string &contentType,
                              const std::string &headers) override;

    // The frames kept while a call waited, oldest first; empties the list.
    std::deque<Frame> take_held();
    bool has_held() const { return !held_.empty(); }
    // The host closed the connection or broke the frame rules while a call waited.
    bool ended() const { return ended_; }

    // A site frame from the host's side read by the connection's reader: SiteResult goes
    // to the site (an unknown number is ignored); a SiteAnswer that comes after its call
    // gave up is dropped. False for every other frame.
    static bool take_site_frame(const Frame &f, site::DisplaySite *site);

  private:
    site::HostAnswer call(Type type, const SiteCall &c);

    int fd_;
    Decoder &decoder_;
    std::function<void()> onHeld_;
    std::deque<Frame> held_;
    bool ended_ = false;
};

// Writes one frame whole (the socket may take it in pieces); false when it could not.
bool send_frame(int fd, Type type, const std::vector<uint8_t> &payload);

} // namespace tb::viewer::embed
