#pragma once

#include <cstdint>
#include <string>

namespace talvik::core
{

// What kind of failure an Error is. The values are fixed: saved behaviour and messages rely on
// them, so a new kind takes a new number and none is ever reused.
enum class ErrorCode : std::int32_t
{
    invalidInput = 1, // a bad argument or record
    nothingToActOn = 2, // e.g. a list that is empty
    fileSystemRefused = 3, // a file or folder that could not be read, written or created
    notSupported = 5, // the operation is not allowed on this object
};

// The error of every fallible operation. The message is already translated into the active
// language and has its placeholders filled, ready to be shown.
struct Error
{
    ErrorCode code;
    std::string message;

    friend bool operator== (const Error&, const Error&) = default;
};

} // namespace talvik::core
