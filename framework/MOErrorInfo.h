#pragma once

#include <cstdint>
#include <string>

class CMOWireReader;
class CMOWireWriter;

// Error categories carried by every status. The numbers travel on the wire and are shown to the
// user, so they never change.
namespace MOCategory {
inline constexpr uint32_t kNoError = 1;          // what a status without error answers
inline constexpr uint32_t kObjectInvalid = 2;    // the object no longer exists
inline constexpr uint32_t kFramework = 3;        // e.g. no object for a request's endpoint
inline constexpr uint32_t kManagedObject = 4;    // errors of the storage objects
inline constexpr uint32_t kCommunication = 5;    // sockets, framing, malformed messages
inline constexpr uint32_t kResource = 6;         // creating an object, message, thread, mutex
inline constexpr uint32_t kAuthorization = 7;    // passwords and access rights
inline constexpr uint32_t kRegistration = 8;     // object registration conflict
inline constexpr uint32_t kAgentShutdown = 9;    // code 1 shutting down, 2 shut down
inline constexpr uint32_t kRevision = 10;        // code 1 applet too old, 2 agent too old
inline constexpr uint32_t kClientList = 11;      // the agent's client list file
inline constexpr uint32_t kControllerBusy = 12;  // the controller cannot take the command now
}  // namespace MOCategory

// One error: a category, a detail code within it and a text for the user. An empty text is
// filled from the category ("Framework error: 7") by BuildMessage; a text received from a peer is
// kept as it was sent.
//
// On the wire the record is: u32 category, u32 code, string message. Subclasses append their own
// fields after it; the client rebuilds the subclass from the status record's category.
class CMOErrorInfo {
  public:
    // An empty error (category 0, code 0, no text), to be filled by ReadFrom.
    CMOErrorInfo() = default;
    // Code 0 and the category's default text.
    explicit CMOErrorInfo(uint32_t category);
    // The category's default text, with the code appended.
    CMOErrorInfo(uint32_t category, uint32_t code);
    // Exactly this message, even when it is empty: no default text is built.
    CMOErrorInfo(uint32_t category, uint32_t code, std::string message);
    virtual ~CMOErrorInfo() = default;

    CMOErrorInfo(const CMOErrorInfo&) = default;
    CMOErrorInfo& operator=(const CMOErrorInfo&) = default;

    // Copies the other error's category and nothing else.
    virtual void Assign(const CMOErrorInfo& other);
    // True when both errors have the same category.
    virtual bool IsEqual(const CMOErrorInfo& other) const;
    // True for the subclasses, which carry fields beyond the plain record.
    virtual bool HasDetails() const;
    // Reads this class's record; the received message is kept as it was sent. A malformed record
    // leaves the reader in its failed state.
    virtual void ReadFrom(CMOWireReader& reader);
    // Writes this class's record.
    virtual void WriteTo(CMOWireWriter& writer) const;

    uint32_t GetCategory() const { return category_; }
    // Sets the category and then runs BuildMessage (which only fills an empty message).
    void SetCategory(uint32_t category);
    uint32_t GetCode() const { return code_; }
    void SetCode(uint32_t code) { code_ = code; }
    std::string GetMessage() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }

    // Only when the message is empty: sets it to the category's default text followed by the code
    // in decimal. Categories 5 and 6 have no default text and stay empty.
    void BuildMessage();

    // The default text of a category without the code ("Framework error: "), empty for 5 and 6.
    static const char* DefaultText(uint32_t category);

  private:
    uint32_t category_ = 0;
    uint32_t code_ = 0;
    std::string message_;
};
