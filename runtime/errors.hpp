// The error codes that runtime and start-up functions return, and their names.
#pragma once

namespace velta {

enum ErrorCode : int {
  OK = 0,
  ERR_MEMORY = -1,
  ERR_OPERAND = -2,
  ERR_DIVISION = -3,
  ERR_RETURN = -4,
  ERR_SYNTAX = -5,
  ERR_TYPE = -6,
  ERR_FILE = -7,
  ERR_LINK = -8,
};

const char* errorName(int code);

}  // namespace velta
