// Exception base of the plug-ins and the helper that builds their "file/line" message suffix.
#pragma once

#include <exception>
#include <string>

// Carries the finished message text. The layout (virtual base, member order) is shared with the host.
class CGenericException : public virtual std::exception {
public:
    explicit CGenericException(const char* text) : message(text ? text : ""), flag(false) {}
    CGenericException(const CGenericException&) = default;
    ~CGenericException() override {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    bool flag;
};

// "<text>\nfile: <source>, line: <line>"; source is the throwing file's name without folder or extension.
std::string ErrorText(const std::string& text, const char* source, int line);
