#include "device/configxml.h"

#include <utility>
#include <wx/log.h>
#include <wx/stream.h>

namespace {

// Collects the document's bytes; grows geometrically (a memory stream grows by each
// write's size, which makes saving a thousand records quadratic).
class ByteSink : public wxOutputStream {
public:
    std::string bytes;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        return size;
    }
};

} // namespace

bool xml_document_bytes(const wxXmlDocument& doc, std::string& bytes)
{
    ByteSink out;
    if (!doc.Save(out, 2))
        return false;
    bytes = std::move(out.bytes);
    return true;
}

ConfigFileWrite save_config_document(const wxXmlDocument& doc, const wxString& path,
                                     AtomicFileSet* set)
{
    ConfigFileWrite result;
    std::string bytes;
    {
        // The caller tells the user; the toolkit's own message would be a box of its own.
        wxLogNull quiet;
        if (!xml_document_bytes(doc, bytes)) {
            result.fault = AtomicFile::Fault::Write;
            result.reason = wxString::Format(L"Ошибка записи файла %s: не удалось составить документ", path);
            return result;
        }
    }
    AtomicFile file;
    if (file.Open(path) && file.Write(bytes.data(), bytes.size()) && commit_file(file, set))
        return result;
    result.fault = file.fault();
    result.reason = file.Reason();
    return result;
}
