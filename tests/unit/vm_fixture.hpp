// A fresh instance per test, with its log captured in memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/paths.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

namespace velta::testing {

// Collects everything a Logger writes to one of its files.
class CapturedFile {
 public:
  CapturedFile() { file_ = open_memstream(&data_, &size_); }
  ~CapturedFile() {
    std::fclose(file_);
    std::free(data_);
  }
  FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.currentDir = "/";
    logger.mask = -1;
    logger.errorFile = errors.file();
    logger.outputFile = output.file();
    vm = vmCreate(&paths, &logger);
    ASSERT_NE(vm, nullptr);
    ctx = vm->mainContext;
  }
  void TearDown() override {
    if (vm) vmFree(vm);
  }
  // Runs collector steps until the cycle in progress has ended.
  void finishCycle() { gcFinishCycle(vm); }

  CapturedFile errors, output;
  Logger logger;
  PathContext paths;
  VmInstance* vm = nullptr;
  ExecContext* ctx = nullptr;
};

}  // namespace velta::testing
