#pragma once

#include <string>

class CMOWireReader;
class CMOWireWriter;

// The address of a managed object across processes: class name, object-manager name and
// instance name, written as one text with the parts joined by backslashes. The class is the
// one that serves the object in its own process, the manager name is that process's
// CMOHostAddress text, and the instance name is given by the object's family and may itself
// hold backslashes. References are equal when their three parts are; the full text is kept as
// it was given so that it travels back unchanged.
class CMOObjectReference {
  public:
    CMOObjectReference() = default;
    CMOObjectReference(std::string className, std::string managerName, std::string instanceName);
    // Parses the text: the class is the text before the first backslash, the manager the text
    // between the first and the second, the instance everything after the second; a part the
    // text does not reach is empty. The text may be of any length.
    explicit CMOObjectReference(std::string fullName);

    bool Equals(const CMOObjectReference& other) const;
    bool operator==(const CMOObjectReference& other) const { return Equals(other); }

    // One string of the body encoding. A reader that fails leaves the reader failed and this
    // reference unchanged.
    void ReadFrom(CMOWireReader& reader);
    void WriteTo(CMOWireWriter& writer) const;

    const std::string& GetClassName() const { return className_; }
    const std::string& GetManagerName() const { return managerName_; }
    const std::string& GetInstanceName() const { return instanceName_; }
    const std::string& GetFullName() const { return fullName_; }

  private:
    void Parse(std::string text);

    std::string className_;
    std::string managerName_;
    std::string instanceName_;
    std::string fullName_;
};
