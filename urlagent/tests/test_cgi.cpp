// The CGI environment in this process: the vote, the request from the environment and a
// body on a pipe, the answer's headers and body on another descriptor, a short or too
// large body answered as an error with Status 500, a reader that has gone, the URL of the
// program itself and the launch-info form.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "cgi/cgi_module.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "DataPool.h"
#include "DataPoolManager.h"

// Calls the CGI module's entry points in this process, with environment variables as the request,
// a file as standard input and another file as the answer's target, and runs the staged agent as a
// child where a whole program is needed. Fixture tests mostly keep one order: set the variables
// and the body, create the instance, fill its output pool, send the response or handle an error,
// then read the answer file. The environment, the module's descriptors and the error state belong
// to the whole process, so the fixture resets them around its tests. The child gets an environment
// built for it, so the last test sets no variables here.
extern char **environ;

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;

// The fixture unsets these before and after each test, and run_agent leaves them out of the
// child's environment. A variable that a fixture test sets but that is not listed here would stay
// set for the tests after it.
const char *kCGIVariables[] = {"GATEWAY_INTERFACE", "REMOTE_ADDR",     "CONTENT_TYPE",   "QUERY_STRING",
                               "CONTENT_LENGTH",    "SCRIPT_NAME",     "SERVER_NAME",    "SERVER_PORT",
                               "HTTPS",             "HTTP_ACCEPT",     "SERVER_PROTOCOL", "REQUEST_METHOD",
                               "PATH_INFO",         "HTTP_USER_AGENT", "REMOTE_USER"};

// Opens the file anew on each call, so the result starts at the first byte wherever other
// descriptors stand. A file that cannot be opened gives an empty string, the same as an empty
// file.
std::string file_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A null text becomes an empty string, and the text received is freed here. Callers that loop
// clear the error state themselves, so that one case's error cannot answer for the next.
std::string last_text() {
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    std::string r = text ? text : "";
    cp_freeA(text);
    return r;
}

// The CGI module in an environment of its own; the answer goes to a file.
class CGIModule : public ::testing::Test {
  protected:
    // A fatal failure in here skips the test body, but GoogleTest still calls TearDown.
    void SetUp() override {
        for (const char *v : kCGIVariables) ::unsetenv(v);
        env = ZMCreateInitRecord(0, nullptr);
        ASSERT_NE(env, nullptr);
        const SarvekModule slots = cgi_module_slots();
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &slots), 0);
        // The process id in the name keeps test programs that run side by side out of each other's
        // answers; O_TRUNC below drops what an earlier process with the same id may have left.
        answerPath = testing::test_home() + "/tmp/answer-" + std::to_string(::getpid());
        answerFd = ::open(answerPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(answerFd, 0);
        cgi_set_descriptors(STDIN_FILENO, answerFd);
    }
    void TearDown() override {
        // The instance is freed while the environment it was created in still exists. The module
        // gets the standard descriptors back before the test's own are closed, so that it does not
        // keep numbers the system may hand out again.
        if (inst) ZMFreeInstanceRecord(env, &inst);
        ZMFreeInitRecord(&env);
        cgi_set_descriptors(STDIN_FILENO, STDOUT_FILENO);
        if (bodyFd >= 0) ::close(bodyFd);
        ::close(answerFd);
        ::unlink(answerPath.c_str());
        for (const char *v : kCGIVariables) ::unsetenv(v);
        ZEClearError(0);
    }
    // Standard input holding the bytes (a file, read from its start).
    void body_of(const std::string &bytes) {
        const std::string path = testing::test_home() + "/tmp/body-" + std::to_string(::getpid());
        // The stream is a temporary that ends with this statement, so the bytes are flushed before
        // the file is opened for reading. The open descriptor keeps the data readable after the
        // name is unlinked.
        std::ofstream(path, std::ios::binary) << bytes;
        // There is room for one descriptor only: call body_of at most once in a test, or the first
        // one is never closed.
        bodyFd = ::open(path.c_str(), O_RDONLY);
        ::unlink(path.c_str());
        cgi_set_descriptors(bodyFd, answerFd);
    }
    // Reads by path and not through answerFd, whose offset is where the module writes next.
    std::string answer() { return file_text(answerPath); }

    SarvekEnvironment *env = nullptr;
    // Tests may free the instance early through its address; TearDown frees whatever is not null
    // here.
    SarvekInstance *inst = nullptr;
    int16_t index = -1;
    std::string answerPath;
    // -1 means not opened; a test that never calls body_of leaves bodyFd so.
    int answerFd = -1, bodyFd = -1;
};

TEST_F(CGIModule, VotesOnlyForCGIGateway) {
    // Either version after "CGI/" gets the vote. "cgi/1.1" shows that case counts, and "CGI" that
    // the name alone is not enough.
    struct Case {
        const char *value; // null: unset
        int16_t vote;
    } cases[] = {{"CGI/1.1", 95}, {"CGI/1.0", 95}, {"cgi/1.1", 0}, {"CGI", 0}, {"", 0}, {nullptr, 0}};
    for (const Case &c : cases) {
        if (c.value) ::setenv("GATEWAY_INTERFACE", c.value, 1);
        else ::unsetenv("GATEWAY_INTERFACE");
        EXPECT_EQ(ZMCGIModuleOEDetection(env), c.vote) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(ZMCGIModuleOEDetection(nullptr), 0);
}

TEST_F(CGIModule, RequestFromEnvironmentAndBody) {
    std::string bytes;
    // Each byte value once, with NUL, CR and LF among them, so that a copy made as text or cut at
    // a NUL would differ. With the 70000 bytes added next, CONTENT_LENGTH is 70256.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += std::string(70000, 'x'); // more than two pieces
    body_of(bytes);
    ::setenv("REMOTE_ADDR", "127.0.0.9", 1);
    ::setenv("CONTENT_TYPE", "  application/x-www-form-urlencoded \t", 1);
    ::setenv("QUERY_STRING", "a=1", 1);
    ::setenv("CONTENT_LENGTH", std::to_string(bytes.size()).c_str(), 1);
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0) << ZEGetErrorStack(0);
    EXPECT_EQ(inst->module, index);
    EXPECT_EQ(inst->callerConfigFile, "127.0.0.9");
    // The blanks and the tab around the value are gone.
    EXPECT_EQ(inst->inputContentType, "application/x-www-form-urlencoded");
    // The selector is the query string with a question mark put before it.
    EXPECT_EQ(inst->requestSelector, "?a=1");
    EXPECT_EQ(inst->complete, 0);
    ASSERT_NE(inst->inputPool, nullptr);
    ASSERT_NE(inst->outputPool, nullptr);
    EXPECT_EQ(file_text(inst->inputFilePath), bytes);
    // The copy of the body is the module's: it goes with the instance.
    const std::string input = inst->inputFilePath, output = inst->outputFilePath;
    // Both paths were copied out first, because the instance's own strings cannot be read after
    // this call.
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_FALSE(fs::exists(input));
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(CGIModule, NoBodyWithoutContentLength) {
    // A length that is missing, zero, negative or not a number means a request without a body;
    // creating the instance still succeeds. The empty string stands for an unset variable here.
    for (const char *length : {"", "0", "-5", "abc"}) {
        if (*length) ::setenv("CONTENT_LENGTH", length, 1);
        else ::unsetenv("CONTENT_LENGTH");
        ::unsetenv("QUERY_STRING");
        ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0) << length;
        EXPECT_TRUE(inst->inputFilePath.empty()) << length;
        EXPECT_EQ(inst->inputPool, nullptr) << length;
        EXPECT_EQ(inst->requestSelector, "") << length;
        ZMFreeInstanceRecord(env, &inst);
    }
    ::setenv("QUERY_STRING", "", 1);
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    // A query that is set but empty gives no lone question mark, just as an unset one does.
    EXPECT_EQ(inst->requestSelector, "");
}

// A body that ends before CONTENT_LENGTH bytes stops at the end of input and is answered
// as an error (it used to be read forever).
TEST_F(CGIModule, ShortBodyIsAnsweredAsError) {
    // Three bytes against a promised 100, the two numbers that the error text must name.
    body_of("a=1");
    ::setenv("CONTENT_LENGTH", "100", 1);
    EXPECT_NE(ZMCGICreateInstance(env, &inst), 0);
    // A failed creation leaves the pointer null, so the error below is answered without any
    // instance.
    EXPECT_EQ(inst, nullptr);
    const char *stack = ZEGetErrorStack(0);
    EXPECT_NE(std::string(stack ? stack : "").find("the request body ended after 3 of 100 bytes"),
              std::string::npos)
        << (stack ? stack : "");
    ZMCGIModuleHandleError(env);
    const std::string a = answer();
    // A search backwards from position 0 can match only at the start, so this is a test for a
    // prefix; the other comparisons with rfind work the same way.
    EXPECT_EQ(a.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\nContent-length: ", 0), 0u) << a;
    EXPECT_NE(a.find("ended after 3 of 100 bytes"), std::string::npos);
    EXPECT_NE(ZEIsError(), 0); // the error was reported and cleared
}

// A body longer than the limit is refused before anything is read.
TEST_F(CGIModule, BodyOverTheLimitIsRefused) {
    body_of("a=1");
    // The first length is one byte over the limit. The second does not fit in 64 bits, so it has
    // to be refused too and not wrap to some small number.
    for (const std::string &length : {std::to_string(kMaxCGIBody + 1), std::string("99999999999999999999999")}) {
        ::setenv("CONTENT_LENGTH", length.c_str(), 1);
        EXPECT_NE(ZMCGICreateInstance(env, &inst), 0) << length;
        EXPECT_NE(last_text().find("larger than"), std::string::npos) << length;
        ZEClearError(0);
    }
    // Asks for the descriptor's offset without moving it. Any read would have advanced it, since
    // the body is a regular file.
    EXPECT_EQ(::lseek(bodyFd, 0, SEEK_CUR), 0); // nothing was read
}

// Plays the application's part: it fills the output pool and names the type. The old type string
// is freed and replaced by a new allocation. A failed ASSERT leaves only this helper, and the test
// that called it goes on.
void write_output(SarvekInstance *inst, const std::string &bytes, const char *type) {
    ASSERT_EQ(DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), inst->outputPool),
              static_cast<int32_t>(bytes.size()));
    cp_freeA(inst->outputContentType);
    inst->outputContentType = cp_strdupA(type);
}

TEST_F(CGIModule, AnswerHeadersAndBody) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    // Set to running first, so that the stopping state checked at the end must come from sending
    // the response.
    ZMSetAppState(env, ZMAppRunning);
    const std::string body(120, 'b');
    write_output(inst, body, "text/html");
    // The expiry date changes at midnight GMT. Taking the time on both sides of the call lets the
    // test pass when midnight falls between them.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(ZMCGIModuleSendResponse(env, inst), 0) << ZEGetErrorStack(0);
    const std::time_t after = std::time(nullptr);
    const std::string a = answer();
    const std::string head = a.substr(0, a.find("\r\n\r\n") + 4);
    // "Expires: " has 9 characters, and a date such as "Thu, 01 Jan 1970 00:00:00 GMT" has 29.
    const std::string expires = head.substr(head.find("Expires: ") + 9, 29);
    EXPECT_TRUE(expires == cgi_expires_date(before) || expires == cgi_expires_date(after)) << expires;
    // Comparing the whole head fixes the order of the headers and shows that there are no others.
    EXPECT_EQ(head, "Content-type: text/html\r\nContent-length: 120\r\nExpires: " + expires + "\r\n\r\n");
    EXPECT_EQ(a.substr(head.size()), body);
    EXPECT_EQ(ZMGetAppState(env), ZMAppStopping); // one request per process
}

// "Expires" is an HTTP-date in GMT, not a date with the local zone's name.
TEST(CGIExpires, HttpDateInGMT) {
    ::setenv("TZ", "America/St_Johns", 1);
    ::tzset();
    // The time is cut back to the start of its GMT day. St. John's is behind GMT by a half-hour
    // offset, so time 0 is still 31 December 1969 there and a date made from local time would
    // differ.
    EXPECT_EQ(cgi_expires_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // The last second of 15 December gives that day's midnight; one second later, below, the date
    // is 16 December.
    EXPECT_EQ(cgi_expires_date(1797379199), "Tue, 15 Dec 2026 00:00:00 GMT"); // 23:59:59 GMT
    EXPECT_EQ(cgi_expires_date(1797379200), "Wed, 16 Dec 2026 00:00:00 GMT");
    // 2000 is a leap year although it is divisible by 100.
    EXPECT_EQ(cgi_expires_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(CGIModule, RawDataGoesAsItStands) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    // With the raw type the output brings its own status and header lines, and the module adds
    // none. The 256 byte values after them must also pass unchanged.
    std::string body = "Status: 302\r\nLocation: /x\r\n\r\n";
    for (int i = 0; i < 256; ++i) body += static_cast<char>(i);
    write_output(inst, body, kTypeRawData);
    ASSERT_EQ(ZMCGIModuleSendResponse(env, inst), 0);
    EXPECT_EQ(answer(), body);
}

TEST_F(CGIModule, HeldErrorSendsErrorFormWithStatus500) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    write_output(inst, "partial", "text/html");
    ASSERT_EQ(ZMActivateInstance(inst), 0);
    // Reported while the instance is active, so the error is held for that instance; the response
    // then carries the error form in place of the "partial" output.
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, 23999, TB_MSG_CALL_FAILED, "the transfer failed");
    ASSERT_EQ(ZMDeactivateInstance(inst), 0);
    ASSERT_EQ(ZMCGIModuleSendResponse(env, inst), 0) << ZEGetErrorStack(0);
    const std::string a = answer();
    ASSERT_EQ(a.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\nContent-length: ", 0), 0u) << a;
    const size_t split = a.find("\r\n\r\n");
    const std::string body = a.substr(split + 4);
    // "Content-length: " has 16 characters, so this is where the number starts; it runs to the
    // next line break and must equal the bytes after the blank line.
    const size_t at = a.find("Content-length: ") + 16;
    EXPECT_EQ(std::stoul(a.substr(at, a.find("\r\n", at) - at)), body.size());
    EXPECT_EQ(body.rfind("<?xml", 0), 0u);
    EXPECT_NE(body.find("the transfer failed"), std::string::npos);
    // The type on the instance is replaced too: it was text/html before the call.
    EXPECT_EQ(std::string(inst->outputContentType), "application/vnd.xfdl");
}

TEST_F(CGIModule, ContentTypeWithLineBreakIsRefused) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    // Sent as it is, the line break would end the type and make the rest a header of its own.
    write_output(inst, "x", "text/html\r\nSet-Cookie: a=b");
    EXPECT_NE(ZMCGIModuleSendResponse(env, inst), 0);
    // The type is refused before the first byte goes out. Anything already written would stand in
    // front of the error answer that follows.
    EXPECT_EQ(answer(), "");
    // The framework then reports the error: the server gets the error form.
    ZMCGIModuleHandleError(env);
    EXPECT_EQ(answer().rfind("Status: 500\r\n", 0), 0u);
    EXPECT_EQ(answer().find("Set-Cookie"), std::string::npos);
}

TEST_F(CGIModule, OneAnswerPerProcess) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    write_output(inst, "answer", "text/plain");
    ASSERT_EQ(ZMCGIModuleSendResponse(env, inst), 0);
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, 23999, TB_MSG_CALL_FAILED, "late");
    ZMCGIModuleHandleError(env); // to the server's error log only
    const std::string a = answer();
    // "answer" is 6 characters long. Finding it at the very end shows that the late error appended
    // nothing.
    EXPECT_EQ(a.substr(a.size() - 6), "answer");
    EXPECT_EQ(a.find("Status: 500"), std::string::npos);
}

// A server that has closed the pipe: the answer counts as written, and the program is not
// ended by SIGPIPE.
TEST_F(CGIModule, ReaderGoneCountsAsWritten) {
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    write_output(inst, std::string(200000, 'z'), "text/plain");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // The read end is closed, so each write to this pipe fails with EPIPE and raises SIGPIPE,
    // which by default ends the process.
    cgi_set_descriptors(STDIN_FILENO, fds[1]);
    ::signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(ZMCGIModuleSendResponse(env, inst), 0) << ZEGetErrorStack(0);
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    // The disposition was set to the default just before the call, so the module itself must have
    // changed it. It stays ignored in this process afterwards.
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    ::close(fds[1]);
}

TEST_F(CGIModule, URLToSelf) {
    // One instance serves all the cases, and the variables change after it is made, so the URL has
    // to come from the environment as it stands at the call.
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    struct Case {
        // Null in the first four fields means unset. Each case has either a url or an error, and
        // the null one tells the loop which outcome to expect. The cases show that a slash is put
        // between port and script name, that the port is written even for 443, that only "on" in
        // small letters gives https, and that an empty server name counts as missing.
        const char *script, *name, *port, *https, *url, *error;
    } cases[] = {
        {"cgi-bin/agent", "example.org", "8080", nullptr, "http://example.org:8080/cgi-bin/agent", nullptr},
        {"/cgi-bin/agent", "example.org", "443", "on", "https://example.org:443//cgi-bin/agent", nullptr},
        {"a", "h", "1", "ON", "http://h:1/a", nullptr},
        {nullptr, "h", "1", nullptr, nullptr, "could not find script name"},
        {"a", "", "1", nullptr, nullptr, "could not find server name"},
        {"a", "h", nullptr, nullptr, nullptr, "could not find server port"},
    };
    for (const Case &c : cases) {
        auto put = [](const char *n, const char *v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
        put("SCRIPT_NAME", c.script);
        put("SERVER_NAME", c.name);
        put("SERVER_PORT", c.port);
        put("HTTPS", c.https);
        // Starts as null so that the failing cases can show that the call left it alone.
        char *url = nullptr;
        const int16_t r = ZMCGIModuleURLToSelf(inst, &url);
        if (c.url) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(std::string(url ? url : ""), c.url);
        } else {
            EXPECT_NE(r, 0);
            EXPECT_EQ(url, nullptr);
            EXPECT_EQ(last_text(), c.error);
            ZEClearError(0);
        }
        cp_freeA(url);
    }
}

// A failed lookup returns a text of its own, so that it cannot pass for an empty literal where a
// test expects "".
std::string literal(VQSObject node, const std::string &ref) {
    char *lit = nullptr; // kept by the form
    if (ZFLGetLiteralByRef(node, ref.c_str(), 0, &lit) != 0) {
        ZEClearError(0);
        return "(failed)";
    }
    return lit ? lit : ""; // an empty literal is kept as none
}

TEST_F(CGIModule, LaunchInfoForm) {
    ::setenv("REMOTE_ADDR", "10.1.2.3", 1);
    ::setenv("CONTENT_TYPE", "text/plain", 1);
    ::setenv("SERVER_PROTOCOL", "HTTP/1.1", 1);
    ::setenv("REQUEST_METHOD", "POST", 1);
    ::setenv("SCRIPT_NAME", "/cgi-bin/urlagent", 1);
    ::setenv("QUERY_STRING", "q=1", 1);
    ::setenv("HTTP_ACCEPT", "text/html, image/gif,,*/*,", 1);
    ::setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
    ASSERT_EQ(ZMCGICreateInstance(env, &inst), 0);
    ASSERT_EQ(ZMCGIModuleLaunchInfo(inst), 0) << ZEGetErrorStack(0);
    ASSERT_NE(inst->launchInfoForm, nullptr);
    VQSObject item = ZFLDereference(inst->launchInfoForm, "PAGE1.launch_info", 0, 0x20000);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(literal(item, "remote_address"), "10.1.2.3");
    EXPECT_EQ(literal(item, "content_type"), "text/plain");
    EXPECT_EQ(literal(item, "request_protocol"), "HTTP/1.1");
    EXPECT_EQ(literal(item, "request_method"), "POST");
    EXPECT_EQ(literal(item, "executable_path"), "/cgi-bin/urlagent");
    EXPECT_EQ(literal(item, "query_string"), "q=1");
    EXPECT_EQ(literal(item, "cgi_version"), "CGI/1.1");
    EXPECT_EQ(literal(item, "document_root"), "");
    EXPECT_EQ(literal(item, "user_agent"), ""); // unset: empty
    // HTTP_ACCEPT is split at commas and nothing else: the blank before image/gif stays and the
    // empty piece between two commas is an entry, but the trailing comma adds none. That makes
    // four entries, 0 to 3.
    const char *types[] = {"text/html", " image/gif", "", "*/*"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(literal(item, "accept[" + std::to_string(i) + "][0]"), types[i]) << i;
        EXPECT_EQ(literal(item, "accept[" + std::to_string(i) + "][1]"), "yes") << i;
    }
    // Entry 3 exists and entry 4 does not, which bounds the list from both sides.
    EXPECT_NE(ZFLDereference(item, "accept[3]", 0, 0x10000), nullptr);
    EXPECT_EQ(ZFLDereference(item, "accept[4]", 0, 0x10000), nullptr);
    ZEClearError(0);
    VQSObject global = ZFLDereference(inst->launchInfoForm, "PAGE1.global", 0, 0x20000);
    EXPECT_NE(global, nullptr);
    // Built again, the form replaces the first (which goes with it, not leaked).
    ASSERT_EQ(ZMCGIModuleLaunchInfo(inst), 0);
}


// What the staged agent did when run as a web server runs it.
struct AgentRun {
    // Stays false too when the agent could not be started or was ended by a signal.
    bool ended = false; // by itself, before the test's limit
    // Measured from just before the start until the agent has been waited for.
    double seconds = 0;
    std::string out;    // its standard output
};

// Runs the staged agent with this process's environment less the CGI variables, plus
// `vars`, and `args` after the program; its standard input is a pipe that gets `body` and
// stays open until the agent ends (as a web server's does while its client is silent).
// An agent still running after `limit` seconds is stopped.
AgentRun run_agent(const std::vector<std::pair<std::string, std::string>> &vars, const std::vector<std::string> &args,
                   const std::string &body, int limit) {
    AgentRun run;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool cgi = false;
        // The "=" belongs to the comparison, so that HTTPS, for example, does not also remove a
        // variable named HTTPS_PROXY.
        for (const char *v : kCGIVariables) cgi = cgi || entry.rfind(std::string(v) + "=", 0) == 0;
        if (!cgi) env.push_back(entry);
    }
    for (const auto &[name, value] : vars) env.push_back(name + "=" + value);
    std::vector<std::string> argv_s = {TB_STAGE_BIN "/urlagent"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These hold pointers into argv_s and env, so neither may grow or change from here until the
    // agent is started. Both lists end with a null pointer, as posix_spawn requires.
    std::vector<char *> argv, envp;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    // Close-on-exec keeps this process's ends of the pipes out of the agent; the copies made by
    // dup2 below stay open in it. An agent that inherited the write end of its own input could
    // never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string errors = testing::test_home() + "/tmp/agent-errors-" + std::to_string(::getpid());
    posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    // Returns the error number instead of setting errno. When it is not 0 there is no process, so
    // each step below tests it and the run counts as not ended.
    const int e = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (e == 0 && !body.empty()) {
        // Written in one go before any output is read, so the body has to fit in the pipe; a
        // longer one could block here if the agent does not read.
        EXPECT_EQ(::write(in[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    }
    const auto until = start + std::chrono::seconds(limit);
    char buf[4096];
    while (e == 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{out[0], POLLIN, 0};
        // Waits at most 100 ms at a time, so that the time limit is also checked while the agent
        // is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // Zero is the end of output. It can be seen only because this process closed its own copy
        // of the write end after the start.
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    // The agent may close its output before it exits, so it is polled until the same deadline.
    // After SIGKILL the blocking wait collects the process, and its status then says ended by a
    // signal, so ended stays false.
    while (e == 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.ended = e == 0 && WIFEXITED(status);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(in[1]);
    ::close(out[0]);
    return run;
}

// A request whose body stops half-way (the server's pipe held open), and a Windows CGI
// request whose content file is a pipe nobody writes (only a regular file is read as a
// body): the agent does not wait for them without end but answers the error form with
// Status 500 and ends, within the body's inactivity limit and the time the agent takes to
// start.
TEST(CGIProgram, ARequestThatNeverArrivesIsAnsweredWithinTheLimit) {
    const int startup = 20 * platform::kInstrumentedWaitScale;
    // The most a good run may take. The agent gets twice this before it is stopped, so that a late
    // answer is still measured and can be told from none at all.
    const int limit = kBodyIdleSeconds + startup;
    const std::string dir = testing::test_home() + "/tmp/never-" + std::to_string(::getpid());
    fs::create_directories(dir);
    {
        SCOPED_TRACE("CGI, half the body");
        // The body is "a=" and 48 letters, 50 of the 100 bytes promised; run_agent then holds the
        // pipe open and sends no more.
        const AgentRun run = run_agent({{"GATEWAY_INTERFACE", "CGI/1.1"},
                                        {"REQUEST_METHOD", "POST"},
                                        {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                        {"CONTENT_LENGTH", "100"},
                                        {"SCRIPT_NAME", "/cgi-bin/urlagent"},
                                        {"SERVER_NAME", "127.0.0.1"},
                                        {"SERVER_PORT", "8000"}},
                                       {}, "a=" + std::string(48, 'x'), limit * 2);
        EXPECT_TRUE(run.ended);
        EXPECT_LT(run.seconds, limit);
        // The lower bound, with a second of slack, rules out an agent that refuses the request at
        // once without waiting for the rest.
        EXPECT_GE(run.seconds, kBodyIdleSeconds - 1); // it was the limit that answered
        EXPECT_EQ(run.out.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\n", 0), 0u) << run.out.substr(0, 300);
        EXPECT_NE(run.out.find("the request body stopped after 50 of 100 bytes"), std::string::npos)
            << run.out.substr(0, 3000);
    }
    {
        SCOPED_TRACE("Windows CGI, a pipe for the content file");
        const std::string fifo = dir + "/content", output = dir + "/answer.out", profile = dir + "/request.ini";
        // Opening a FIFO for reading normally blocks until some process opens it for writing, and
        // here none does.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The stream ends with this statement, so the profile is complete on disk before the agent
        // starts.
        std::ofstream(profile) << "[CGI]\r\nCGI Version=CGI/1.1\r\nRequest Method=POST\r\nLogical Path=/x\r\n"
                                  "Content Type=application/x-www-form-urlencoded\r\n[System]\r\nContent File="
                               << fifo << "\r\nOutput File=" << output << "\r\n";
        // No CGI variables are passed; the profile's path is the only argument.
        const AgentRun run = run_agent({}, {profile}, "", limit * 2);
        EXPECT_TRUE(run.ended);
        // Shorter than the limit above by the idle time: the pipe must be refused straight away
        // and not waited on.
        EXPECT_LT(run.seconds, startup);
        // In this form the answer goes to the file the profile names as Output File, so the
        // agent's standard output is not looked at.
        const std::string answer = file_text(output);
        EXPECT_EQ(answer.rfind("Status: 500\r\n", 0), 0u) << answer.substr(0, 300);
        EXPECT_NE(answer.find("The file is invalid."), std::string::npos) << answer.substr(0, 3000);
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace tb::urlagent
