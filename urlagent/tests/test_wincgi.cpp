// The WinCGI environment in this process with profile files written by the test: the
// profile reader and its limits, the vote, the request, the answer into the server's
// output file (with and without headers, or shown locally), errors answered there with
// Status 500, the URL of the program itself and the launch-info form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "cgi/answer.h"
#include "cgi/cgi_module.h"
#include "cgi/profile.h"
#include "formNodeP.h"
#include "framework/framework.h"
#include "framework/report.h"
#include "tamberly/cp_string.h"
#include "tamberly/datapool_functions.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "DataPool.h"
#include "DataPoolManager.h"

namespace tb::urlagent {
namespace {

namespace fs = std::filesystem;
using cgi::Profile;
using cgi::ProfileFault;

// Reads in binary so that the "\r\n" line ends are compared as written. A file that can't be
// opened gives "", the same as an empty one.
std::string file_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Copies the text of the recorded error and frees the retrieved string with cp_freeA; an error
// without a text gives "".
std::string last_text() {
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *text = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &text);
    std::string r = text ? text : "";
    cp_freeA(text);
    return r;
}

TEST(WinCGIProfile, SectionsAndKeysWithoutCase) {
    Profile p;
    ASSERT_EQ(Profile::parse("; a comment\r\nstray=1\r\n[CGI]\r\nCGI Version = CGI/1.1 \r\n"
                             "Request Method=POST\r\nno equals sign\r\n[ accept ]\r\ntext/html=Yes\r\n"
                             "image/gif=Yes\r\nTEXT/HTML=No\r\n[cgi]\r\nRequest Method=GET\r\n",
                             &p),
              ProfileFault::None);
    // Blanks around a key, a value and a section name are trimmed, so "[ accept ]" is found as
    // "Accept". A line without "=" is passed over and does not fail the parse.
    ASSERT_NE(p.find("cgi", "cgi version"), nullptr);
    EXPECT_EQ(*p.find("cgi", "cgi version"), "CGI/1.1");
    EXPECT_EQ(*p.find("CGI", "REQUEST METHOD"), "POST"); // the first section and key
    // A key before the first section header belongs to no section and can't be found in the one
    // that follows.
    EXPECT_EQ(p.find("CGI", "stray"), nullptr);
    EXPECT_EQ(p.find("System", "Output File"), nullptr);
    // Keys keep the order of the file, and one that differs only in case is a duplicate: TEXT/HTML
    // adds no third entry.
    EXPECT_EQ(p.keys("Accept"), (std::vector<std::string>{"text/html", "image/gif"}));
    EXPECT_TRUE(p.keys("Extra Headers").empty());
}

TEST(WinCGIProfile, Limits) {
    Profile p;
    // With "k=" the line is two characters over the limit. The accepted line below has two fewer
    // "v", so it is exactly kMaxProfileLine long: the limit is inclusive and the line end doesn't
    // count.
    EXPECT_EQ(Profile::parse("[CGI]\nk=" + std::string(cgi::kMaxProfileLine, 'v') + "\n", &p),
              ProfileFault::LineTooLong);
    // A refused text leaves no keys behind in the profile.
    EXPECT_EQ(p.find("CGI", "k"), nullptr);
    EXPECT_EQ(Profile::parse("[CGI]\nk=" + std::string(cgi::kMaxProfileLine - 2, 'v') + "\n", &p),
              ProfileFault::None);
    // The length 12 is given because a string built from the bare literal would end at the NUL
    // byte and never test it.
    EXPECT_EQ(Profile::parse(std::string("[CGI]\nk=a\0b\n", 12), &p), ProfileFault::NulByte);
    // Short lines of 105 bytes add up to just over the total limit, so it is the size of the whole
    // text that is refused and not a line.
    std::string big = "[CGI]\n";
    while (big.size() <= cgi::kMaxProfileBytes) big += "key=" + std::string(100, 'v') + "\n";
    EXPECT_EQ(Profile::parse(big, &p), ProfileFault::TooLarge);
    const std::string path = testing::test_home() + "/tmp/big-" + std::to_string(::getpid()) + ".ini";
    std::ofstream(path) << big;
    EXPECT_EQ(Profile::load(path, &p), ProfileFault::TooLarge);
    ::unlink(path.c_str());
    // The same path, now deleted, shows that a missing file is told apart from one that is too
    // large.
    EXPECT_EQ(Profile::load(path, &p), ProfileFault::Unreadable);
}

// Gives each test its own directory, an environment whose first argument is the profile's path,
// and the module registered in it. A test writes the profile, creates inst from it, fills the
// output pool and sends. Files the module would open on the desktop are only recorded in opened().
class WinCGIModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        dir = testing::test_home() + "/tmp/wincgi-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        profile = dir + "/request.ini";
        output = dir + "/answer.out";
        content = dir + "/content.bin";
        // The array holds a pointer into the buffer of profile and ends with null like argv, so
        // profile must not be reassigned while env is in use.
        args = {const_cast<char *>("urlagent"), profile.data(), nullptr};
        env = ZMCreateInitRecord(2, args.data());
        ASSERT_NE(env, nullptr);
        const SarvekModule slots = wincgi_module_slots();
        ASSERT_EQ(ZMRegisterModule(env, 0, &index, &slots), 0);
        cgi_set_form_opener(&record_open);
        // The list is static and outlives a fixture, so entries of an earlier test are dropped
        // here.
        opened().clear();
    }
    void TearDown() override {
        // The instance goes before its environment. Tests that free it themselves count on
        // ZMFreeInstanceRecord setting inst to null; otherwise it would be freed twice.
        if (inst) ZMFreeInstanceRecord(env, &inst);
        ZMFreeInitRecord(&env);
        cgi_set_form_opener(nullptr);
        for (const std::string &f : opened()) ::unlink(f.c_str());
        std::error_code ec;
        // The error_code form doesn't throw, so a failed removal can't break the teardown.
        fs::remove_all(dir, ec);
        ZEClearError(0);
    }
    // Static because record_open is handed over as a plain function pointer and has no fixture
    // object to store into.
    static std::vector<std::string> &opened() {
        static std::vector<std::string> files;
        return files;
    }
    static int16_t record_open(const char *path, int16_t) {
        opened().push_back(path);
        return 0;
    }
    // A profile with the usual [CGI] and [System] lines and the extra text.
    void write_profile(const std::string &extra) {
        // The extra text follows the [System] lines, so it has to open a section of its own unless
        // its keys are meant for [System]. The content file gets 7 bytes of form data.
        std::ofstream(profile) << "[CGI]\r\nCGI Version=CGI/1.1\r\nRequest Method=POST\r\n"
                                  "Content Type=application/x-www-form-urlencoded\r\nRemote Address=10.0.0.7\r\n"
                                  "Executable Path=/cgi-bin/urlagent.exe\r\nServer Name=forms.example\r\n"
                                  "Server Port=8080\r\n[System]\r\nContent File="
                               << content << "\r\nOutput File=" << output << "\r\n" << extra;
        std::ofstream(content, std::ios::binary) << "a=1&b=2";
    }
    // Stands in for a module that served the request: the bytes go to the instance's output pool,
    // and the old content type is freed before a newly allocated one takes its place.
    void write_output(const std::string &bytes, const char *type) {
        ASSERT_EQ(DPWrite(bytes.data(), 1, static_cast<int32_t>(bytes.size()), inst->outputPool),
                  static_cast<int32_t>(bytes.size()));
        cp_freeA(inst->outputContentType);
        inst->outputContentType = cp_strdupA(type);
    }

    std::string dir, profile, output, content;
    std::vector<char *> args;
    SarvekEnvironment *env = nullptr;
    SarvekInstance *inst = nullptr;
    int16_t index = -1;
};

TEST_F(WinCGIModule, GetDataVar) {
    write_profile("[Vexo]\r\nDrop Headers=\r\n");
    char *v = nullptr;
    ASSERT_EQ(ZMWinCGIGetDataVar("cgi", "SERVER NAME", profile.c_str(), &v), 0);
    EXPECT_EQ(std::string(v), "forms.example");
    cp_freeA(v);
    // A missing key or section is no failure: the call returns 0 and the value is the text
    // "ZMNOTFOUND", which the caller frees like any other.
    ASSERT_EQ(ZMWinCGIGetDataVar("CGI", "Query String", profile.c_str(), &v), 0);
    EXPECT_EQ(std::string(v), "ZMNOTFOUND");
    cp_freeA(v);
    ASSERT_EQ(ZMWinCGIGetDataVar("Nowhere", "x", profile.c_str(), &v), 0);
    EXPECT_EQ(std::string(v), "ZMNOTFOUND");
    cp_freeA(v);
    v = nullptr;
    // A key that is present with an empty value is an error, unlike a missing one, and the out
    // pointer stays null.
    EXPECT_NE(ZMWinCGIGetDataVar("Vexo", "Drop Headers", profile.c_str(), &v), 0);
    EXPECT_EQ(last_text(), "Win API call failed");
    EXPECT_EQ(v, nullptr);
    ZEClearError(0);
}

TEST_F(WinCGIModule, Vote) {
    EXPECT_EQ(ZMWinCGIModuleOEDetection(env), 0); // no file yet
    // The file can be read but has no "CGI Version", so the vote stays 0; with that key it is 95.
    std::ofstream(profile) << "[CGI]\nRequest Method=GET\n";
    EXPECT_EQ(ZMWinCGIModuleOEDetection(env), 0); // no CGI Version
    write_profile("");
    EXPECT_EQ(ZMWinCGIModuleOEDetection(env), 95);
    // Only the program's name and no argument: there is no profile to look at.
    std::vector<char *> one = {const_cast<char *>("urlagent"), nullptr};
    SarvekEnvironment *bare = ZMCreateInitRecord(1, one.data());
    EXPECT_EQ(ZMWinCGIModuleOEDetection(bare), 0);
    ZMFreeInitRecord(&bare);
}

TEST_F(WinCGIModule, RequestFromProfile) {
    write_profile("");
    std::ofstream(profile, std::ios::app) << "[CGI]\r\n"; // a second [CGI] changes nothing
    {
        std::string text = file_text(profile);
        // Inserted just before [System], the lines end up in the first [CGI] section, the one that
        // is read. The selector is then the logical path, "?" and the query string: "/x?a=1".
        text.insert(text.find("[System]"), "Logical Path=/x\r\nQuery String=a=1\r\n");
        std::ofstream(profile) << text;
    }
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0) << ZEGetErrorStack(0);
    EXPECT_EQ(inst->module, index);
    EXPECT_EQ(inst->requestSelector, "/x?a=1");
    EXPECT_EQ(inst->callerConfigFile, "10.0.0.7");
    EXPECT_EQ(inst->inputContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(inst->inputFilePath, content);
    EXPECT_EQ(inst->deleteInputFile, 0);
    ASSERT_NE(inst->inputPool, nullptr);
    // At most 15 of the 16 zeroed bytes are filled, so the text stays terminated. The count
    // returned is the 7 bytes present, not the 15 asked for.
    char buf[16] = {};
    EXPECT_EQ(DPRead(buf, 1, 15, inst->inputPool), 7);
    EXPECT_EQ(std::string(buf), "a=1&b=2");
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_TRUE(fs::exists(content)); // the server's file stays
}

TEST_F(WinCGIModule, EmptyValueFailsTheInstance) {
    write_profile("");
    std::string text = file_text(profile);
    // The key stays and loses only its value. Leaving out the whole line would be no error, as the
    // missing "Query String" in the usual profile shows.
    text.replace(text.find("Content Type=application/x-www-form-urlencoded"), 47, "Content Type=");
    std::ofstream(profile) << text;
    EXPECT_NE(ZMWinCGICreateInstance(env, &inst), 0);
    EXPECT_EQ(inst, nullptr);
    const char *stack = ZEGetErrorStack(0);
    EXPECT_NE(std::string(stack ? stack : "").find("could not get variable from CGI Data file"), std::string::npos);
    // The instance that failed halfway must not stay listed in the environment.
    EXPECT_TRUE(env->instances.empty());
}

TEST_F(WinCGIModule, AnswerWithHeaders) {
    for (const char *vexo : {"", "[Vexo]\r\nDrop Headers=no\r\n"}) {
        fs::remove(output); // each request's output file is a new one
        write_profile(vexo);
        ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
        write_output("<p>hi</p>", "text/html");
        ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0) << ZEGetErrorStack(0);
        const std::string a = file_text(output);
        const std::string expires = cgi_expires_date(std::time(nullptr));
        // "Drop Headers=no" gives the same answer as no [Vexo] section. The length 9 counts only
        // the body, "<p>hi</p>".
        EXPECT_EQ(a, "Content-type: text/html\r\nContent-length: 9\r\nExpires: " + expires + "\r\n\r\n<p>hi</p>")
            << vexo;
        ZMFreeInstanceRecord(env, &inst);
    }
}

TEST_F(WinCGIModule, DropHeaders) {
    write_profile("[Vexo]\r\nDrop Headers=Yes\r\n");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    write_output("<p>hi</p>", "text/html");
    ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0);
    EXPECT_EQ(file_text(output), "<p>hi</p>");
}

TEST_F(WinCGIModule, RawData) {
    write_profile("");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    // Data of this type brings its own header lines and goes out byte for byte, although the
    // profile doesn't ask to drop headers.
    write_output("Status: 204\r\n\r\n", kTypeRawData);
    ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0);
    EXPECT_EQ(file_text(output), "Status: 204\r\n\r\n");
}

TEST_F(WinCGIModule, LaunchViewerShowsTheAnswerHere) {
    write_profile("[Vexo]\r\nLaunch Viewer=YES\r\n");
    // An output file that already exists makes any write to it visible: the text must survive the
    // send.
    std::ofstream(output) << "untouched";
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    write_output("<p>hi</p>", "text/html");
    // The state is set to running first, so that the stopping state seen below can only come from
    // the send.
    ZMSetAppState(env, ZMAppRunning);
    ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0);
    EXPECT_EQ(ZMGetAppState(env), ZMAppStopping);
    ASSERT_EQ(opened().size(), 1u);
    EXPECT_EQ(file_text(opened()[0]), "<p>hi</p>");
    EXPECT_EQ(file_text(output), "untouched");
    ZMFreeInstanceRecord(env, &inst);
    EXPECT_TRUE(fs::exists(opened()[0])); // the shown file is not deleted with the instance
}

TEST_F(WinCGIModule, ErrorsGoToTheOutputFileWithStatus500) {
    write_profile("");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    ASSERT_EQ(ZMActivateInstance(inst), 0);
    // Reported while the instance is active, so that the error belongs to this request and the
    // send finds it. Nothing is written to the output pool; the answer is a form built from the
    // error.
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, 23999, TB_MSG_CALL_FAILED, "the transfer failed");
    ASSERT_EQ(ZMDeactivateInstance(inst), 0);
    ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0);
    std::string a = file_text(output);
    // rfind with position 0 looks only at the start of the text, so this requires the status line
    // to come first.
    EXPECT_EQ(a.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("the transfer failed"), std::string::npos);
}

// An error with no instance (the request could not be read) is answered there too.
TEST_F(WinCGIModule, ErrorWithoutInstanceGoesToTheOutputFile) {
    write_profile("");
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, 23999, TB_MSG_CALL_FAILED, "no request");
    // Only the environment is passed, so the output file has to be found through the profile named
    // in its arguments.
    ZMWinCGIModuleHandleError(env);
    const std::string a = file_text(output);
    EXPECT_EQ(a.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("no request"), std::string::npos);
    // Nonzero means no error is left: answering it also clears it.
    EXPECT_NE(ZEIsError(), 0);
}

// The answer goes into a new file with the permissions the user's umask leaves: a file
// of that name, or a symbolic link there, is never written through.
TEST_F(WinCGIModule, OutputFileIsNewAndNoLinkIsFollowed) {
    const std::string victim = dir + "/victim";
    struct Case {
        const char *what;
        bool link;
    } cases[] = {{"a symbolic link to another file", true}, {"an existing file", false}};
    for (const Case &c : cases) {
        std::ofstream(victim) << "kept";
        // Removes a link itself and not its target, so the second round starts without the link of
        // the first.
        fs::remove(output);
        if (c.link) fs::create_symlink(victim, output);
        else fs::copy_file(victim, output);
        write_profile("");
        ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
        write_output("<p>hi</p>", "text/html");
        EXPECT_NE(ZMWinCGIModuleSendResponse(env, inst), 0) << c.what;
        EXPECT_EQ(file_text(victim), "kept") << c.what;
        // In the link case this reads through the link, so "kept" also shows that the link was not
        // replaced by an answer.
        EXPECT_EQ(file_text(output), "kept") << c.what;
        ZEClearError(0);
        ZMFreeInstanceRecord(env, &inst);
        // Both cases and the send after the loop run in one environment, so the mark that an
        // answer was given is reset by hand.
        cgi::set_answered(false);
    }
    fs::remove(output);
    // A umask of 002 takes the write bit for others from 0666, which leaves the 0664 expected
    // below.
    const mode_t old = ::umask(002);
    write_profile("");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    write_output("<p>hi</p>", "text/html");
    // The result is kept and checked only after the umask is restored, because a failing ASSERT
    // leaves the test at once.
    const int16_t sent = ZMWinCGIModuleSendResponse(env, inst);
    ::umask(old);
    ASSERT_EQ(sent, 0) << ZEGetErrorStack(0);
    struct stat st {};
    // lstat describes the name itself, so a link can't pass for the new file. The mask 07777 then
    // drops the file type bits.
    ASSERT_EQ(::lstat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Under a CGI/1.1 server the first argument is a word of the client's query: the module
// does not vote, whatever file it names.
TEST_F(WinCGIModule, NoVoteUnderACGIServer) {
    write_profile("");
    // The same profile wins the vote first, so each 0 below is due to the variable alone.
    ASSERT_EQ(ZMWinCGIModuleOEDetection(env), 95);
    // The empty and the lower-case value show that the presence of the variable decides, not its
    // content.
    for (const char *gateway : {"CGI/1.1", "", "cgi/1.1"}) {
        ::setenv("GATEWAY_INTERFACE", gateway, 1);
        // EXPECT and not ASSERT: the loop must go on to unsetenv, or the variable would stay set
        // for later tests.
        EXPECT_EQ(ZMWinCGIModuleOEDetection(env), 0) << gateway;
    }
    ::unsetenv("GATEWAY_INTERFACE");
}

// A run for a web server shows nothing here: "Launch Viewer" gives way, and the answer
// goes to the server.
TEST_F(WinCGIModule, LaunchViewerNotHonouredWithoutTheDesktop) {
    write_profile("[Vexo]\r\nLaunch Viewer=yes\r\n");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    write_output("<p>hi</p>", "text/html");
    // The switch is global to the process, so it is turned back on before the first ASSERT that
    // could leave the test.
    ZMSetDesktopAllowed(false);
    const int16_t sent = ZMWinCGIModuleSendResponse(env, inst);
    ZMSetDesktopAllowed(true);
    ASSERT_EQ(sent, 0) << ZEGetErrorStack(0);
    EXPECT_TRUE(opened().empty());
    const std::string a = file_text(output);
    EXPECT_EQ(a.rfind("Content-type: text/html\r\n", 0), 0u) << a;
}

// Each run answers once: a run that answered does not keep the next run (a new
// environment) from answering its own error.
TEST_F(WinCGIModule, ANewRunAnswersItsOwnError) {
    write_profile("");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    write_output("<p>hi</p>", "text/html");
    ASSERT_EQ(ZMWinCGIModuleSendResponse(env, inst), 0);
    ZMFreeInstanceRecord(env, &inst);
    ZMFreeInitRecord(&env);
    // The answer is written only to a new file, so the first run's output has to go before the
    // second run can answer.
    fs::remove(output);
    env = ZMCreateInitRecord(2, args.data());
    ASSERT_NE(env, nullptr);
    const SarvekModule slots = wincgi_module_slots();
    // Registration belongs to an environment, so the new one needs the module again. The arguments
    // are the same, so both runs read the same profile.
    ASSERT_EQ(ZMRegisterModule(env, 0, &index, &slots), 0);
    ZM_REPORT_TEXT(TB_ERRKIND_NEW, 0, 23999, TB_MSG_CALL_FAILED, "the next run's error");
    ZMWinCGIModuleHandleError(env);
    const std::string a = file_text(output);
    EXPECT_EQ(a.rfind("Status: 500\r\nContent-type: application/vnd.xfdl\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("the next run's error"), std::string::npos);
}

TEST_F(WinCGIModule, URLToSelf) {
    write_profile("");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    char *url = nullptr;
    ASSERT_EQ(ZMWinCGIModuleURLToSelf(inst, &url), 0);
    EXPECT_EQ(std::string(url), "http://forms.example:8080//cgi-bin/urlagent.exe");
    cp_freeA(url);
    std::string text = file_text(profile);
    text.erase(text.find("Server Port=8080\r\n"), 18);
    // The profile is changed after the instance was created and the next call already fails, so
    // the URL is built from the file as it is at the time of the call.
    std::ofstream(profile) << text;
    url = nullptr;
    EXPECT_NE(ZMWinCGIModuleURLToSelf(inst, &url), 0);
    EXPECT_EQ(url, nullptr);
    int32_t line = 0, kind = 0, cause = 0, location = 0, message = 0;
    char *t = nullptr;
    ZERetrieveError(0, &line, &kind, &cause, &location, &message, &t);
    // The recorded error names the missing profile item, and its kind is that of a failed call.
    EXPECT_EQ(message, kMsgProfileItemMissing);
    EXPECT_EQ(kind, TB_ERRKIND_CALL);
    cp_freeA(t);
    ZEClearError(0);
}

TEST_F(WinCGIModule, LaunchInfoForm) {
    write_profile("[Accept]\r\ntext/html=Yes\r\nimage/gif=Yes\r\n[Extra Headers]\r\nX-One=1\r\n"
                  "[System]\r\nGMT Offset=-18000\r\n");
    ASSERT_EQ(ZMWinCGICreateInstance(env, &inst), 0);
    ASSERT_EQ(ZMWinCGIModuleLaunchInfo(inst), 0) << ZEGetErrorStack(0);
    VQSObject item = ZFLDereference(inst->launchInfoForm, "PAGE1.launch_info", 0, 0x20000);
    ASSERT_NE(item, nullptr);
    // Returns "(failed)" when the call itself fails, so that a wrong reference can't pass for an
    // empty literal.
    auto lit = [&](const char *ref) {
        char *l = nullptr;
        if (ZFLGetLiteralByRef(item, ref, 0, &l) != 0) return std::string("(failed)");
        return std::string(l ? l : ""); // an empty literal is kept as none
    };
    EXPECT_EQ(lit("remote_address"), "10.0.0.7");
    EXPECT_EQ(lit("request_method"), "POST");
    EXPECT_EQ(lit("server_port"), "8080");
    EXPECT_EQ(lit("cgi_version"), "CGI/1.1");
    // A key the profile lacks appears in the form as an empty literal and not as "ZMNOTFOUND";
    // debug_mode shows "No" instead.
    EXPECT_EQ(lit("referer"), "");
    EXPECT_EQ(lit("debug_mode"), "No");
    EXPECT_EQ(lit("gmt_offset"), ""); // the second [System] is not read
    // Each line of the section becomes a row in the order of the file, with the key in column 0
    // and the value in column 1.
    EXPECT_EQ(lit("accept[0][0]"), "text/html");
    EXPECT_EQ(lit("accept[0][1]"), "Yes");
    EXPECT_EQ(lit("accept[1][0]"), "image/gif");
    EXPECT_EQ(lit("accept[1][1]"), "Yes");
    EXPECT_EQ(lit("extra_headers[0][0]"), "X-One");
    EXPECT_EQ(lit("extra_headers[0][1]"), "1");
}

} // namespace
} // namespace tb::urlagent
