// The parts of the argument pass that run in-process; the whole pass is
// exercised through the real program by tests/e2e/host.
#include <climits>
#include <string>

#include "host/command_line.h"
#include "test_support.h"

namespace {

TEST(CommandLine, ReadsTheHeapSizeAsAtolDoes) {
  struct Case {
    const char* text;
    int32_t size;
  };
  // Reading skips leading white space, takes one sign and stops at the first character that is no
  // digit, so "12abc" gives 12 and "+-3" gives 0. Beyond 32 bits the value is held at the nearer
  // limit: 2147483648 gives INT32_MAX.
  const Case cases[] = {
      {"65536", 65536},    {"0", 0},        {"-5", -5},          {"abc", 0},
      {"", 0},             {"  \t\n42", 42}, {"+17", 17},         {"12abc", 12},
      {"- 3", 0},          {"+-3", 0},      {"1 2", 1},          {"0x10", 0},
      {"2147483647", INT32_MAX},            {"2147483648", INT32_MAX},
      {"99999999999999999999", INT32_MAX},  {"-2147483648", INT32_MIN},
      {"-99999999999", INT32_MIN},          {"/home/me/a.pkg", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadHeapSize(c.text), c.size) << '"' << c.text << '"';
}

TEST(CommandLine, TellsPackagesFromOptions) {
  struct Case {
    const char* argument;
    bool package;
  };
  // A leading slash may start an option or an absolute path. The rows with a second slash count as
  // packages, even where no such file exists, while "-G" and the empty string are packages because
  // they do not start with a slash.
  const Case cases[] = {
      {"hello.pkg", true},  {"sub/hello.pkg", true}, {"-G", true},     {"", true},
      {"/G", false},        {"/h", false},           {"/?", false},    {"/", false},
      {"/Xyz", false},      {"/tmp", false},  // a directory is no package
      {"/home/me/hello.pkg", true},                  {"/nonexistent/a.pkg", true},
      {"/dev/null", true},  {"/H/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPackageArgument(c.argument), c.package) << '"' << c.argument << '"';
}

TEST(CommandLine, CheckParameterPassesAnArgumentAndRefusesTheEnd) {
  const char* argument = "65536";
  EXPECT_EQ(CheckParameter(argument), argument);
  // An argv array ends in a null pointer, so null is what an option without its value would hand
  // over.
  EXPECT_FATAL(CheckParameter(nullptr), "CheckParameter: unexpected end of command line\n");
}

TEST(CommandLine, UsagePrintsTheOptionCharacterForEveryPlaceholder) {
  testing::internal::CaptureStdout();
  PrintUsage("-");
  std::string text = testing::internal::GetCapturedStdout();
  // With "-" passed in, a question mark left in the text would be a placeholder that was not
  // replaced.
  EXPECT_EQ(text.find('?'), std::string::npos);
  EXPECT_NE(text.find("\n  -G           Prints a message to stderr on garbage collection.\n"), std::string::npos);
  EXPECT_NE(text.find("\n  -O filename  Uses a file instead of standard output.\n"), std::string::npos);
  // The title line is 37 characters long, its newline included.
  EXPECT_EQ(text.substr(0, 37), "KTR - a NewtonScript virtual machine\n");
}

}  // namespace
