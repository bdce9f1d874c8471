// The settings store: key/value texts kept in an XML settings file.
#pragma once

#include <boost/filesystem/path.hpp>

#include <map>
#include <string>
#include <vector>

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

// The store kept in an XML file: loaded by Load, written when the store is destroyed. A store that
// was never loaded writes nothing; a save at destruction that fails says so on the debugger output,
// "settings file X not saved: <reason>". Not locked: the host's thread only (Open, Close and the
// scanner's destruction).
class CXMLConfiguration : public IConfiguration {
public:
    CXMLConfiguration();
    ~CXMLConfiguration() override;

    void SetPath(const boost::filesystem::path& path) override;
    boost::filesystem::path GetPath() override;
    void SetValue(const std::string& key, const std::string& value) override;
    const std::string& GetValue(const std::string& key, const std::string& defaultValue) override;

    // Remembers fileName for the destructor's save, then adds every "parameter" of the file. A missing
    // file adds nothing. A file that is there but cannot be read (no permission, not a regular file, a
    // link that never ends) adds nothing, is named on the debugger output with the reason ("settings
    // file X cannot be read (Permission denied): defaults used") and is never replaced by a save. A
    // file that holds something but does not parse completely adds nothing, is said so on the debugger
    // output and is kept by the next Save.
    void Load(const std::string& fileName);
    // Writes a temporary file beside fileName and renames it over fileName, so a failed write leaves
    // the old file whole. A link at fileName is followed: the file it ends at is replaced, in its own
    // folder. After a Load that did not parse, the file found there is first copied beside itself as
    // "<file>.unreadable" (or ".unreadable.1", ".unreadable.2", ...: an earlier copy is never replaced),
    // which the debugger output names. Leaves alone, before touching anything: a file that the last
    // Load could not read, anything but a regular file, a file without any write permission bit (also
    // for root), a file the user may not write. Throws CGenericException "Unable to write
    // configuration to <fileName> (<reason>)" with the source suffix when any step fails.
    void Save(const std::string& fileName);
    // The file that Load read last (and that the destructor saves to); empty before.
    const std::string& FileName() const { return m_fileName; }
    // The keys that the last Load found in its file, in the store's order.
    const std::vector<std::string>& FileKeys() const { return m_fileKeys; }

private:
    // Why the save fails, or empty when it wrote the file. Never throws anything but std::bad_alloc.
    std::string WriteFile(const std::string& fileName);

    std::map<std::string, std::string> m_values;
    std::string m_fileName;
    boost::filesystem::path m_path;
    bool m_keepUnreadable;            // the last Load found a file that does not parse
    std::string m_unreadableReason;   // why the last Load could not read its file; empty when it could
    std::vector<std::string> m_fileKeys;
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
