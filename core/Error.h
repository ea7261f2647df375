#pragma once

#include <string>

namespace talvik::core
{

// The error of every fallible operation. The message is already translated into the active
// language and has its placeholders filled, ready to be shown.
//   1 invalid input, 2 nothing to act on, 3 the file system refused, 5 not supported.
struct Error
{
    int code = 0;
    std::string message;

    friend bool operator== (const Error&, const Error&) = default;
};

} // namespace talvik::core
