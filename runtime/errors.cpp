// Names of the error codes.
#include "runtime/errors.hpp"

namespace velta {

// Maps an ErrorCode to its message; any value not listed, including OK (0) and every positive
// number, falls to the default and gives "Unknown error".
const char* errorName(int code) {
  switch (code) {
    case ERR_MEMORY: return "Out of memory";
    case ERR_OPERAND: return "Unknown Operand";
    case ERR_DIVISION: return "Division by zero";
    case ERR_RETURN: return "Bad implementation on 'return'";
    case ERR_SYNTAX: return "Syntax error";
    case ERR_TYPE: return "Typechecking error";
    case ERR_FILE: return "File not found";
    case ERR_LINK: return "Link error";
    default: return "Unknown error";
  }
}

}  // namespace velta
