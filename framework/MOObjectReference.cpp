/*
 * Builds an object address from three parts or splits one out of a single text, keeping the parts
 * and the full text side by side. Only the full text is written to the wire; the receiver recovers
 * the parts through Parse.
 */
#include "framework/MOObjectReference.h"

#include <utility>

#include "framework/MOWireReader.h"
#include "framework/MOWireWriter.h"

namespace {
constexpr char kSeparator = '\\';
}

CMOObjectReference::CMOObjectReference(std::string className, std::string managerName,
                                       std::string instanceName)
    : className_(std::move(className)),
      managerName_(std::move(managerName)),
      instanceName_(std::move(instanceName)) {
    // The 2 is for the two separators. A backslash in the class or manager name would make the
    // receiver split the text at other places.
    fullName_.reserve(className_.size() + managerName_.size() + instanceName_.size() + 2);
    fullName_.append(className_).append(1, kSeparator);
    fullName_.append(managerName_).append(1, kSeparator);
    fullName_.append(instanceName_);
}

CMOObjectReference::CMOObjectReference(std::string fullName) {
    Parse(std::move(fullName));
}

void CMOObjectReference::Parse(std::string text) {
    fullName_ = std::move(text);
    managerName_.clear();
    instanceName_.clear();
    const std::size_t first = fullName_.find(kSeparator);
    className_ = fullName_.substr(0, first);
    if (first == std::string::npos) {
        return;
    }
    const std::size_t second = fullName_.find(kSeparator, first + 1);
    // For Disk\host\a\b the separators are at 4 and 9, so the manager takes 9 - 4 - 1 = 4
    // characters, host, and the instance is a\b.
    managerName_ = fullName_.substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) {
        instanceName_ = fullName_.substr(second + 1);
    }
}

// Full texts may differ between equal references: a bare class name equals the same name followed
// by two backslashes.
bool CMOObjectReference::Equals(const CMOObjectReference& other) const {
    return className_ == other.className_ && managerName_ == other.managerName_ &&
           instanceName_ == other.instanceName_;
}

void CMOObjectReference::ReadFrom(CMOWireReader& reader) {
    std::string text = reader.ReadString();
    if (reader.IsGood()) {
        Parse(std::move(text));
    }
}

void CMOObjectReference::WriteTo(CMOWireWriter& writer) const {
    writer.WriteString(fullName_);
}
