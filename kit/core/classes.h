// The base of the component layer: objects, components that own components,
// the error classes and the event type.
//
// A component is created with an owner and destroyed by it. The owner keeps
// its members in creation order; when it goes, it destroys them in the order
// a form's shutdown needs: first the visual members (controls) in reverse
// creation order, then the others in reverse creation order. A form creates
// its tray icon before its other non-visual members, so the icon is the last
// thing to leave the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {

class TObject {
public:
    virtual ~TObject() = default;
};

// The errors the layer raises. what() is the message shown to the user.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const { return "Exception"; }
};

// The system ran out of something (timers, windows).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EOutOfResources"; }
};

// The window description could not be read.
class EReadError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EReadError"; }
};

// Picture data that is not a usable icon.
class EInvalidGraphic : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EInvalidGraphic"; }
};

// Event handlers take the sending object and return nothing.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent;
class DescriptionReader;
struct DfmValue;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* Owner);
    ~TComponent() override;

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }

    // Members in creation order.
    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

    // Visual members (controls) are destroyed before the others.
    virtual bool IsControl() const { return false; }

    // The description reader assigns properties by name, in file order.
    // Returns false for a property the class does not have.
    virtual bool SetProperty(const std::string& name, const DfmValue& value,
                             DescriptionReader& reader);
    // Takes a component nested in this one in the description (a control on
    // a form, an item in a menu). False when this class holds no such thing.
    virtual bool InsertChild(TComponent*) { return false; }
    // True while the description is being read: what depends on several
    // values (a label's size on its caption and font) waits for Loaded().
    bool Loading() const { return loading_; }
    void SetLoading(bool loading) { loading_ = loading; }
    // Called once every property of the whole description has been read.
    virtual void Loaded() {}

    // Destroys every member, in shutdown order. Used by owners and when a
    // half-built form is thrown away.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
    bool loading_ = false;
};

}  // namespace kit
