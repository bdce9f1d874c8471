// XmlRpcValue: construction, deep copy, release, type changes and accessors.
#include "XmlRpcValue.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Manages the lifetime of a tagged value: m_type says which member of the m_value union is in use,
// and strings, times, binaries, arrays and structs are heap blocks owned by exactly one value. The
// type is therefore set together with its payload, and a payload handed over leaves its source
// Invalid. Copying and releasing walk nested containers with a work list instead of recursion. The
// non-const accessors can turn an Invalid value into the type asked for, and throw XmlRpcException
// when another type is present.
const char* const kTypeError = "type error";
const char* const kExpectedArray = "type error: expected an array";
const char* const kExpectedStruct = "type error: expected a struct";
const char* const kTooDeep = "Value nested too deeply";

// Text comes from malloc here, as in XmlUnescape, because Invalidate releases it with free.
char* DuplicateText(const char* text)
{
    char* copy = strdup(text);
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

bool IsContainer(XmlRpcValue::Type t)
{
    return t == XmlRpcValue::Array || t == XmlRpcValue::Struct;
}

}  // namespace

XmlRpcValue::XmlRpcValue() : m_type(Invalid)
{
    m_value.raw = 0;
}

XmlRpcValue::XmlRpcValue(int value) : m_type(Int)
{
    m_value.raw = 0;
    m_value.asInt = value;
}

XmlRpcValue::XmlRpcValue(const char* text) : m_type(Invalid)
{
    m_value.raw = 0;
    m_value.asText = DuplicateText(text);
    m_type = String;
}

// Starts out Invalid so that the assignment finds nothing to release.
XmlRpcValue::XmlRpcValue(const XmlRpcValue& other) : m_type(Invalid)
{
    m_value.raw = 0;
    *this = other;
}

XmlRpcValue& XmlRpcValue::operator=(const XmlRpcValue& other)
{
    if (&other == this)
        return *this;
    // Copy into a temporary first: a refused copy leaves this value as it was, and `other`
    // may live inside this value.
    XmlRpcValue copy;
    // If this throws, the destructor of the temporary releases the part already copied.
    copy.CopyFrom(other);
    Invalidate();
    m_type = copy.m_type;
    m_value = copy.m_value;
    // The payload now belongs to this value; the temporary must forget it or its destructor would
    // free it.
    copy.m_type = Invalid;
    copy.m_value.raw = 0;
    return *this;
}

XmlRpcValue::~XmlRpcValue()
{
    Invalidate();
}

// Copies `other` into this Invalid value, at most kXmlRpcMaxNesting container levels deep.
void XmlRpcValue::CopyFrom(const XmlRpcValue& other)
{
    // One pending copy: the target is an Invalid slot already in place inside the new tree.
    struct Frame {
        const XmlRpcValue* source;
        XmlRpcValue* target;
        int depth;
    };
    std::vector<Frame> work{{&other, this, 1}};
    while (!work.empty()) {
        const Frame frame = work.back();
        work.pop_back();
        const XmlRpcValue& source = *frame.source;
        XmlRpcValue& target = *frame.target;
        // Only containers count towards the limit, so a plain value may sit inside the deepest
        // allowed container.
        if (IsContainer(source.m_type) && frame.depth > kXmlRpcMaxNesting)
            throw XmlRpcException(kTooDeep);
        switch (source.m_type) {
        case String:
            target.m_value.asText = DuplicateText(source.m_value.asText);
            break;
        case DateTime:
            target.m_value.asTime = new std::tm(*source.m_value.asTime);
            break;
        case Base64:
            target.m_value.asBinary = new XmlRpcBinary(*source.m_value.asBinary);
            break;
        case Array: {
            const XmlRpcArray& from = *source.m_value.asArray;
            target.m_value.asArray = new XmlRpcArray();
            // The type is set before the container is filled, so if a later step throws, the
            // destructor can still find and release it.
            target.m_type = Array;
            // All slots are made at once, so the element pointers queued next are not moved by a
            // later growth.
            target.m_value.asArray->Resize(from.m_size);
            for (int i = 0; i < from.m_size; ++i)
                work.push_back({&from.m_elements[i], &target.m_value.asArray->m_elements[i], frame.depth + 1});
            continue;
        }
        case Struct:
            target.m_value.asStruct = new XmlRpcStruct();
            target.m_type = Struct;
            for (const auto& member : *source.m_value.asStruct) {
                // The slot's address is queued while more members are inserted, so XmlRpcStruct
                // must keep its elements in place.
                XmlRpcValue& slot = (*target.m_value.asStruct)[member.first];
                work.push_back({&member.second, &slot, frame.depth + 1});
            }
            continue;
        default:
            target.m_value = source.m_value;
            break;
        }
        // Set only after the allocation worked; until then the target still reads as Invalid and
        // nothing is freed by mistake.
        target.m_type = source.m_type;
    }
}

// Releases without recursion, so a deep value built by hand cannot exhaust the stack.
void XmlRpcValue::Invalidate()
{
    struct Container {
        Type type;
        Payload payload;
    };
    std::vector<Container> work;
    // Frees plain payloads at once and queues containers, so nesting costs list entries rather
    // than stack.
    auto release = [&work](XmlRpcValue& value) {
        switch (value.m_type) {
        case String: free(value.m_value.asText); break;
        case DateTime: delete value.m_value.asTime; break;
        case Base64: delete value.m_value.asBinary; break;
        case Array:
        case Struct: work.push_back({value.m_type, value.m_value}); break;
        default: break;
        }
        // The value is emptied even though its container is only queued. When that container's
        // holder is deleted, the destructors of its elements find nothing left to do.
        value.m_type = Invalid;
        value.m_value.raw = 0;
    };
    release(*this);
    while (!work.empty()) {
        const Container item = work.back();
        work.pop_back();
        if (item.type == Array) {
            XmlRpcArray* array = item.payload.asArray;
            for (int i = 0; i < array->m_size; ++i)
                release(array->m_elements[i]);
            // The elements are already released, so the array's destructor only has to free the
            // block.
            array->m_size = 0;
            delete array;
        } else {
            XmlRpcStruct* members = item.payload.asStruct;
            for (auto& member : *members)
                release(member.second);
            delete members;
        }
    }
}

// Takes ownership of text, which must come from malloc.
void XmlRpcValue::AdoptText(char* text)
{
    Invalidate();
    m_value.asText = text;
    m_type = String;
}

// Invalid and Nil values become an empty value of type t; a value already of that type is kept
// with its content.
void XmlRpcValue::EnsureType(Type t)
{
    if (m_type != Invalid && m_type != Nil) {
        if (m_type != t)
            throw XmlRpcException(kTypeError);
        return;
    }
    m_value.raw = 0;
    switch (t) {
    case String: m_value.asText = DuplicateText(""); break;
    case DateTime: m_value.asTime = new std::tm(); break;
    case Base64: m_value.asBinary = new XmlRpcBinary(); break;
    case Array: m_value.asArray = new XmlRpcArray(); break;
    case Struct: m_value.asStruct = new XmlRpcStruct(); break;
    default: break;
    }
    // A failed allocation leaves the type as it was, so no tag ever claims a payload that is not
    // there.
    m_type = t;
}

// Grows but never shrinks. Unlike EnsureType it refuses a Nil value.
void XmlRpcValue::EnsureArraySize(int n)
{
    if (m_type == Invalid) {
        m_value.asArray = new XmlRpcArray();
        m_type = Array;
    } else if (m_type != Array) {
        throw XmlRpcException(kExpectedArray);
    }
    if (m_value.asArray->m_size < n)
        m_value.asArray->Resize(n);
}

void XmlRpcValue::CheckArraySize(int n) const
{
    if (m_type != Array)
        throw XmlRpcException(kExpectedArray);
    if (m_value.asArray->m_size < n)
        throw XmlRpcException("range error: array index too large");
}

void XmlRpcValue::EnsureStruct()
{
    if (m_type == Invalid) {
        m_value.asStruct = new XmlRpcStruct();
        m_type = Struct;
    } else if (m_type != Struct) {
        throw XmlRpcException(kExpectedStruct);
    }
}

// Asking for an index past the end extends the array with Invalid elements. A returned reference
// lasts only until the array next grows, since growth may move the block.
XmlRpcValue& XmlRpcValue::operator[](int i)
{
    EnsureArraySize(i + 1);
    return m_value.asArray->m_elements[i];
}

const XmlRpcValue& XmlRpcValue::operator[](int i) const
{
    CheckArraySize(i + 1);
    return m_value.asArray->m_elements[i];
}

// A name not yet present is added with an Invalid value, so even a lookup changes the struct.
XmlRpcValue& XmlRpcValue::operator[](const char* name)
{
    EnsureStruct();
    return (*m_value.asStruct)[name];
}

// A string that starts with a digit is converted up to its first other character. The reference
// then points at the per-thread result, so writing through it does not change the string.
int& XmlRpcValue::AsInt()
{
    if (m_type == String && m_value.asText[0] >= '0' && m_value.asText[0] <= '9') {
        // One result per thread: the reference stays valid until this thread converts again.
        static thread_local int converted;
        long long number = 0;
        for (const char* p = m_value.asText; *p >= '0' && *p <= '9'; ++p) {
            number = number * 10 + (*p - '0');
            // Checked after each digit, so the long long cannot overflow: "2147483648" throws at
            // its last digit.
            if (number > INT_MAX)
                throw XmlRpcException(kTypeError);
        }
        converted = static_cast<int>(number);
        return converted;
    }
    if (m_type == Invalid || m_type == Nil) {
        m_value.raw = 0;
        m_type = Int;
    }
    if (m_type != Int)
        throw XmlRpcException(kTypeError);
    return m_value.asInt;
}

std::string XmlRpcValue::AsString()
{
    // An Int is only formatted and keeps its type, whereas an Invalid or Nil value becomes an
    // empty string in place.
    if (m_type == Int)
        return std::to_string(m_value.asInt);
    EnsureType(String);
    return m_value.asText;
}

// Bytes for text and binary, entries for containers; other types, Invalid included, throw.
int XmlRpcValue::Size() const
{
    switch (m_type) {
    case String: return static_cast<int>(strlen(m_value.asText));
    case Base64: return static_cast<int>(m_value.asBinary->size());
    case Array: return m_value.asArray->m_size;
    case Struct: return static_cast<int>(m_value.asStruct->size());
    default: throw XmlRpcException(kTypeError);
    }
}

XmlRpcArray::XmlRpcArray(const XmlRpcArray& other)
{
    Resize(other.m_size);
    for (int i = 0; i < other.m_size; ++i)
        m_elements[i] = other.m_elements[i];
}

XmlRpcArray::~XmlRpcArray()
{
    // The block came from realloc, so no element destructor runs by itself; payloads are released
    // by hand before the block goes.
    for (int i = 0; i < m_size; ++i)
        m_elements[i].Invalidate();
    free(m_elements);
}

void XmlRpcArray::Resize(int n)
{
    if (n >= m_capacity) {
        // Keeps the doubling below within int: the largest capacity is 2^30.
        if (n > (1 << 30))
            throw std::bad_alloc();
        int capacity = 0;
        // Capacity is the smallest power of two that holds n: 5 elements get 8 slots, while 4 in a
        // block of 4 need no new one.
        if (n > 0)
            for (capacity = 1; capacity < n; capacity *= 2) {}
        if (capacity != m_capacity) {
            // Elements move as plain bytes, which works because a value is just a tag and a
            // payload. On failure the old block and the counts stay valid.
            void* block = realloc(static_cast<void*>(m_elements), sizeof(XmlRpcValue) * capacity);
            if (!block && capacity > 0)
                throw std::bad_alloc();
            m_elements = static_cast<XmlRpcValue*>(block);
            // Zeroes just the added slots. No constructor runs on them, yet they are later used
            // and released as values.
            memset(static_cast<void*>(m_elements + m_capacity), 0,
                   sizeof(XmlRpcValue) * (capacity - m_capacity));
            m_capacity = capacity;
        }
    }
    m_size = n;
}
