// The document's neighbours: the page view, the request queue, the print engine and the
// layout test. Each is one interface here, which the program fills with the real one; the
// empty implementations below do nothing, so that a document made without a window (a
// test's, or one that only prints or converts) is complete, and tests can put their own in.
#pragma once

#include <string>

#include "tamberly/vqs_object.h"

namespace tb::viewer {

// Builds and shows pages of the form.
class PageView {
  public:
    virtual ~PageView() = default;
    // Builds the page (the first page after the global one when empty); true once built.
    virtual bool build_page(const std::string &pageSid) = 0;
    virtual bool page_built() const = 0;
};

// Network and mail work of the form, one request at a time.
class RequestQueue {
  public:
    virtual ~RequestQueue() = default;
    virtual bool has_requests() const = 0;
    // The document's mail command: the form goes to the URL agent as a mail, proposing the
    // file name given; false when it was not sent (the failure was reported).
    virtual bool mail_form(VQSObject, const std::string &) { return false; }
};

// Prints the form (or one item of it).
class PrintEngine {
  public:
    virtual ~PrintEngine() = default;
    virtual bool available() const = 0;
    virtual bool printing() const = 0;
    // False with the reason when the form was not printed.
    virtual bool print_form(const std::string &printer, std::string *why) = 0;
    // The window's print: asked by the item (or, with null, the tool bar); a print nobody
    // started (a timed action) shows the dialog whatever the form says.
    virtual void print_item(VQSObject item, bool userStarted) { (void)item, (void)userStarted; }
};

// The signatures' layout test of the form.
class LayoutTester {
  public:
    virtual ~LayoutTester() = default;
    // False when the layout of signed items differs from what the signatures recorded.
    virtual bool verify_form() = 0;
};

// The empty implementations: no page is built, no request waits, printing is not
// available, every layout passes.
class NoPageView : public PageView {
  public:
    bool build_page(const std::string &) override { return false; }
    bool page_built() const override { return false; }
};
class NoRequests : public RequestQueue {
  public:
    bool has_requests() const override { return false; }
};
class NoPrintEngine : public PrintEngine {
  public:
    bool available() const override { return false; }
    bool printing() const override { return false; }
    bool print_form(const std::string &, std::string *why) override {
        *why = "printing is not available in this build";
        return false;
    }
};
class NoLayoutTest : public LayoutTester {
  public:
    bool verify_form() override { return true; }
};

} // namespace tb::viewer
