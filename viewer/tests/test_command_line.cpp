// The command line: words, switches and the course they choose.
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace tb::viewer {
namespace {

// Table-driven: every row is parsed into a fresh CommandLine, and course_of then derives the
// course from that result, so a row checks both functions at once.
TEST(CommandLine, WordsSwitchesAndCourses) {
    struct Row {
        std::vector<std::string> args;
        Course course;
        // Kept apart from the course because neither settles the other: "--print" and "--print-to"
        // share Course::Print, while a NewFile command goes with Normal, RunOnce or Server.
        ShellCommand command;
        // A bit set: "-prefs" alone gives 0x2, "-t" with a file gives 0xC, and "-prefs" with a
        // file gives both, 0x2 | 0xC = 0xE.
        int docFlags;
        // The one field that tells "-error" from "-t", since both give docFlags 0xC.
        bool errorsAsForm;
        std::string file;
    };
    const std::vector<Row> rows = {
        {{}, Course::Normal, ShellCommand::NewFile, 0, true, ""},
        {{"form.xfdl"}, Course::Normal, ShellCommand::Open, 0, true, "form.xfdl"},
        {{"-t", "/tmp/a.xfdl"}, Course::Normal, ShellCommand::Open, 0xC, true, "/tmp/a.xfdl"},
        {{"-error", "/tmp/e.xfdl"}, Course::Normal, ShellCommand::Open, 0xC, false, "/tmp/e.xfdl"},
        // "-prefs" without a file: a new document filled with the preferences form.
        {{"-prefs"}, Course::Normal, ShellCommand::NewFile, 0x2, true, ""},
        {{"-prefs", "p.xfdl"}, Course::Normal, ShellCommand::Open, 0xE, true, "p.xfdl"},
        {{"-RunOnce"}, Course::RunOnce, ShellCommand::NewFile, 0, true, ""},
        {{"--register"}, Course::Registry, ShellCommand::Register, 0, true, ""},
        {{"--unregister", "-Quiet"}, Course::Registry, ShellCommand::Unregister, 0, true, ""},
        {{"--print", "f.xfdl"}, Course::Print, ShellCommand::Print, 0, true, "f.xfdl"},
        {{"--print-to", "lp0", "f.xfdl"}, Course::Print, ShellCommand::PrintTo, 0, true, "f.xfdl"},
        {{"--embedding", "--ipc-fd=7"}, Course::Server, ShellCommand::NewFile, 0, true, ""},
        // A whole path, longer than the old 260-character limit.
        {{std::string(1000, 'a') + ".xfdl"}, Course::Normal, ShellCommand::Open, 0, true,
         std::string(1000, 'a') + ".xfdl"},
        {{"--", "-odd.xfdl"}, Course::Normal, ShellCommand::Open, 0, true, "-odd.xfdl"},
    };
    for (const Row &r : rows) {
        std::string joined;
        // Cut to 40 characters a word so that the 1005-character path doesn't flood a failure
        // message.
        for (const auto &a : r.args) joined += a.substr(0, 40) + " ";
        SCOPED_TRACE(joined);
        CommandLine cl;
        std::string error;
        // Stops the whole test on a refusal, since the fields compared below mean nothing after a
        // failed parse.
        ASSERT_TRUE(parse_command_line(r.args, &cl, &error)) << error;
        EXPECT_EQ(course_of(cl), r.course);
        EXPECT_EQ(cl.command, r.command);
        EXPECT_EQ(cl.docFlags, r.docFlags);
        EXPECT_EQ(cl.errorsAsErrorForm, r.errorsAsForm);
        EXPECT_EQ(cl.file, r.file);
    }
}

TEST(CommandLine, PrintOutputGoesWithAPrintOrAWindow) {
    // The vector type is spelled out so that the braces deduce an initializer_list of whole
    // command lines. The switch comes before the document in one and after it in the other.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--print-output", "o.pdf", "--print", "f.xfdl"},
                                                 std::vector<std::string>{"f.xfdl", "--print-output", "o.pdf"}}) {
        CommandLine cl;
        std::string error;
        ASSERT_TRUE(parse_command_line(args, &cl, &error)) << error;
        EXPECT_EQ(cl.printOutput, "o.pdf");
        EXPECT_EQ(cl.file, "f.xfdl");
        // args[2] is "--print" in the first line and "o.pdf" in the second, so it picks the
        // expected course.
        EXPECT_EQ(course_of(cl), args[2] == "--print" ? Course::Print : Course::Normal);
    }
}

TEST(CommandLine, FlagsThatCarryNoDocumentKind) {
    CommandLine cl;
    std::string error;
    // "--embedding" and "--ipc-fd" must appear together here, as either one alone is refused.
    ASSERT_TRUE(parse_command_line({"-R-", "-Quiet", "--embedding", "--ipc-fd=12"}, &cl, &error));
    EXPECT_TRUE(cl.channelLaunch);
    EXPECT_TRUE(cl.quiet);
    EXPECT_TRUE(cl.embedding);
    EXPECT_EQ(cl.ipcFd, 12);
}

TEST(CommandLine, RefusedLines) {
    // Many rows sit close to an accepted line: "-runonce" beside "-RunOnce", or 5000 characters
    // where 1005 pass.
    const std::vector<std::vector<std::string>> rows = {
        {"-runonce"},                    // words are case-sensitive
        {"-T", "a.xfdl"},
        {"-Prefs"},
        {"--Register"},
        {"--bogus"},
        {"a.xfdl", "b.xfdl"},            // one document
        {"--print"},                     // a value is missing
        {"--print-to", "lp0"},
        {"--print-output"},
        {"--print-output", "a.pdf", "--print-output", "b.pdf", "f.xfdl"},
        {"--print-output", "a.pdf", "--print-to", "lp0", "f.xfdl"},
        {"--embedding"},                 // the two go together
        {"--ipc-fd=5"},
        {"--embedding", "--ipc-fd=2"},   // never a standard stream
        {"--embedding", "--ipc-fd=x"},
        {"--embedding", "--ipc-fd=5", "--ipc-fd=6"},
        {"--register", "--unregister"},
        {std::string(5000, 'p')},        // longer than any path
    };
    for (const auto &args : rows) {
        // front() needs at least one word in every row; the empty command line is valid and
        // belongs to the first table.
        SCOPED_TRACE(args.front().substr(0, 40));
        CommandLine cl;
        std::string error;
        EXPECT_FALSE(parse_command_line(args, &cl, &error));
        // error starts empty for each row, so any text in it comes from this refusal.
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace tb::viewer
