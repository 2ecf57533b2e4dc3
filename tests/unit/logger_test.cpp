// Routing of log messages by level, mask and the two files.
#include "runtime/logger.hpp"

#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

// Each row gives enabled, mask, level, whether files are installed, and where "m7" must land;
// level 0x10 | 1 still lands in the output file, so the 0x10 bit picks the output side, and a
// level sharing no bit with the mask (0x10 under mask 0x02) is dropped.
TEST(LoggerTest, RoutesByLevelMaskAndFiles) {
  struct Case {
    int enabled, mask, level;
    bool files;       // error and output files installed
    const char* where;  // "err", "out", "stderr", "stdout" or "" (not shown)
  } cases[] = {
      {1, 0x10, 0x10, true, "out"},    {1, 0x10, 1, true, ""},
      {1, -1, 1, true, "err"},         {1, -1, 4, true, "err"},
      {1, -1, 0x10 | 1, true, "out"},  {0, -1, 0x10, true, ""},
      {1, 0x08, 0x08, true, "err"},    {1, 0x02, 0x10, true, ""},
      {1, -1, 1, false, "stderr"},     {1, -1, 0x10, false, "stdout"},
  };
  for (const Case& c : cases) {
    CapturedFile err, out;
    Logger log;
    log.enabled = c.enabled;
    log.mask = c.mask;
    if (c.files) {
      log.errorFile = err.file();
      log.outputFile = out.file();
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logPrint(&log, c.level, "m%d", 7);
    // The captured stdout only sees what stdio has flushed, so the buffered text is pushed out
    // before it is read back.
    std::fflush(stdout);
    std::string so = ::testing::internal::GetCapturedStdout();
    std::string se = ::testing::internal::GetCapturedStderr();
    std::string where = c.where;
    SCOPED_TRACE("mask " + std::to_string(c.mask) + " level " + std::to_string(c.level));
    EXPECT_EQ(err.text(), where == "err" ? "m7" : "");
    EXPECT_EQ(out.text(), where == "out" ? "m7" : "");
    EXPECT_EQ(se, where == "stderr" ? "m7" : "");
    EXPECT_EQ(so, where == "stdout" ? "m7" : "");
  }
}

// With mask 0x08 only the compiler line appears and with mask 0x01 only the interpreter line, so
// both printers write to the error file, each under its own level bit.
TEST(LoggerTest, CompilerAndInterpreterPrintersUseTheErrorSide) {
  CapturedFile err, out;
  Logger log;
  log.errorFile = err.file();
  log.outputFile = out.file();
  log.mask = 0x08;
  compilerPrint(&log, "c");
  interpreterPrint(&log, "i");
  log.mask = 0x01;
  compilerPrint(&log, "C");
  interpreterPrint(&log, "I");
  EXPECT_EQ(err.text(), "cI");
  EXPECT_EQ(out.text(), "");
}

TEST(ErrorNameTest, NamesEveryCode) {
  const char* names[] = {"Out of memory", "Unknown Operand", "Division by zero", "Bad implementation on 'return'",
                         "Syntax error", "Typechecking error", "File not found", "Link error"};
  // Codes -1 to -8 map in order to the names above; 0 and -9, just outside that range, fall back
  // to the generic name.
  for (int i = 0; i < 8; i++) EXPECT_STREQ(errorName(-1 - i), names[i]);
  EXPECT_STREQ(errorName(0), "Unknown error");
  EXPECT_STREQ(errorName(-9), "Unknown error");
}

}  // namespace
}  // namespace velta::testing
