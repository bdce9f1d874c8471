// The settings store: key/value texts kept in an XML settings file.
#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>

#include <tinyxml2.h>

// A string-keyed settings store with a default on lookup.
class IConfiguration {
public:
    virtual ~IConfiguration() {}
    virtual void SetPath(const boost::filesystem::path& path) = 0;
    virtual boost::filesystem::path GetPath() = 0;
    virtual void SetValue(const std::string& key, const std::string& value) = 0;
    // The stored value, or a reference to defaultValue itself when the key is absent.
    virtual const std::string& GetValue(const std::string& key, const std::string& defaultValue) = 0;
};

// The store kept in an XML file: loaded by Load, written when the store is destroyed.
// Not locked: the host's thread only (Open, Close and the scanner's destruction).
class CXMLConfiguration : public IConfiguration {
public:
    CXMLConfiguration();
    ~CXMLConfiguration() override;

    void SetPath(const boost::filesystem::path& path) override;
    boost::filesystem::path GetPath() override;
    void SetValue(const std::string& key, const std::string& value) override;
    const std::string& GetValue(const std::string& key, const std::string& defaultValue) override;

    // Remembers fileName for the destructor's save, then adds every "parameter" of the file. A file
    // that is missing, unreadable or does not parse completely adds nothing. A file that holds
    // something but does not parse is said so on the debugger output and kept by the next Save.
    void Load(const std::string& fileName);
    // Writes a temporary file beside fileName and renames it over fileName, so a failed write leaves
    // the old file whole. A link at fileName is followed: the file it ends at is replaced, in its own
    // folder. After a Load that did not parse, the file found there is first copied beside itself as
    // "<file>.unreadable" (or ".unreadable.1", ".unreadable.2", ...: an earlier copy is never replaced),
    // which the debugger output names. Throws CGenericException "Unable to write configuration to
    // <fileName>" with the source suffix when any step fails, and before touching anything when the
    // user may not write the file.
    void Save(const std::string& fileName);
    // The file that Load read last (and that the destructor saves to); empty before.
    const std::string& FileName() const { return m_fileName; }

private:
    std::map<std::string, std::string> m_values;
    std::string m_fileName;
    boost::filesystem::path m_path;
    bool m_keepUnreadable;  // the last Load found a file that does not parse
};

// Fills a store from every "parameter" element of a document. Runs on the thread of the Load that uses it.
class CConfigurationVisitor : public tinyxml2::XMLVisitor {
public:
    explicit CConfigurationVisitor(IConfiguration* configuration) : m_configuration(configuration) {}
    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* firstAttribute) override;
    using tinyxml2::XMLVisitor::VisitEnter;

private:
    IConfiguration* m_configuration;
};
