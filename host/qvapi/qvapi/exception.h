// The host scanning API's exception type, as the plug-ins see it.
#pragma once

#include <exception>
#include <string>

#define QVAPI_API __attribute__((visibility("default")))

namespace qvapi {

// Thrown by the host's scanning API; its std::exception base is virtual.
class QVAPI_API Exception : public virtual std::exception {
public:
    explicit Exception(const std::string& text);
    Exception(const Exception&) = default;
    ~Exception() override;
    const char* what() const noexcept override;

private:
    std::string m_text;
};

}  // namespace qvapi
