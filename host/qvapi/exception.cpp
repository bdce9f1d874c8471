// The host scanning API's exception type.
#include "qvapi/exception.h"

namespace qvapi {

Exception::Exception(const std::string& text) : m_text(text) {}

Exception::~Exception() {}

const char* Exception::what() const noexcept
{
    return m_text.c_str();
}

}  // namespace qvapi
