#include "reader.h"

#include <map>

#include "controls.h"
#include "extctrls.h"
#include "menus.h"

namespace kit {

namespace {

using Factory = TComponent* (*)(TComponent* owner);

template <class T>
TComponent* Make(TComponent* owner) {
    return new T(owner);
}

// The classes a description may nest in a form. A class missing here is refused as unknown, so a
// new component type needs an entry.
const std::map<std::string, Factory>& Classes() {
    static const std::map<std::string, Factory> classes = {
        {"TLabel", &Make<TLabel>},       {"TImage", &Make<TImage>},
        {"TTimer", &Make<TTimer>},       {"TTrayIcon", &Make<TTrayIcon>},
        {"TPopupMenu", &Make<TPopupMenu>}, {"TMenuItem", &Make<TMenuItem>},
    };
    return classes;
}

std::string KindName(DfmValue::Kind k) {
    switch (k) {
        case DfmValue::Kind::Integer: return "a number";
        case DfmValue::Kind::String: return "a string";
        case DfmValue::Kind::Identifier: return "a name";
        case DfmValue::Kind::Set: return "a set";
        case DfmValue::Kind::Binary: return "binary data";
    }
    return "a value";
}

}  // namespace

// Both arguments are kept by reference, so the root and the table must outlive the reader.
DescriptionReader::DescriptionReader(TComponent& root, const FormTable& table)
    : root_(root), table_(table) {}

void DescriptionReader::Fail(const DfmValue& v, const std::string& what) const {
    throw EReadError(Where(v.pos) + ": " + what);
}

int DescriptionReader::Integer(const DfmValue& v) const {
    if (v.kind != DfmValue::Kind::Integer) Fail(v, "expected a number, found " + KindName(v.kind));
    // Refused before the narrowing cast: 2147483648, for example, fails here and does not wrap to
    // a negative number.
    if (v.integer < INT32_MIN || v.integer > INT32_MAX) Fail(v, "number out of range");
    return static_cast<int>(v.integer);
}

std::string DescriptionReader::String(const DfmValue& v) const {
    if (v.kind != DfmValue::Kind::String) Fail(v, "expected a string, found " + KindName(v.kind));
    return v.text;
}

std::string DescriptionReader::Identifier(const DfmValue& v) const {
    if (v.kind != DfmValue::Kind::Identifier) Fail(v, "expected a name, found " + KindName(v.kind));
    return v.text;
}

bool DescriptionReader::Boolean(const DfmValue& v) const {
    return Enum<bool>(v, {{"True", true}, {"False", false}});
}

const Bytes& DescriptionReader::Binary(const DfmValue& v) const {
    if (v.kind != DfmValue::Kind::Binary) Fail(v, "expected binary data, found " + KindName(v.kind));
    return v.binary;
}

std::vector<std::string> DescriptionReader::Set(const DfmValue& v,
                                                const std::vector<std::string>& allowed) const {
    if (v.kind != DfmValue::Kind::Set) Fail(v, "expected a set, found " + KindName(v.kind));
    // Members come back in file order with repeats kept, and an empty set passes. One unlisted
    // member fails the whole value.
    for (const auto& member : v.set) {
        bool ok = false;
        for (const auto& a : allowed) ok = ok || a == member;
        if (!ok) Fail(v, "'" + member + "' is not a valid set member here");
    }
    return v.set;
}

TNotifyEvent DescriptionReader::Handler(const DfmValue& v) const {
    std::string name = Identifier(v);
    // Binding happens at once. A handler made by Publish holds a pointer to the form, so it must
    // not be called after the form has gone.
    for (const auto& [method, bind] : table_.methods)
        if (method == name) return bind(root_);
    Fail(v, "unknown handler '" + name + "' (" + table_.className + " publishes no such method)");
}

// The value's kind is checked now, but the name is looked up only after the walk, so a component
// may refer to one that comes later in the file. The position is stored for the error message.
void DescriptionReader::Reference(const DfmValue& v, std::function<void(TComponent*)> assign) {
    fixups_.push_back({Identifier(v), v.pos, std::move(assign)});
}

void DescriptionReader::Read(const DfmObject& tree) {
    if (tree.className != table_.className)
        throw EReadError(Where(tree.pos) + ": the description is of class '" + tree.className +
                         "', expected '" + table_.className + "'");
    root_.SetName(tree.name);
    root_.SetLoading(true);
    ReadObject(tree, root_);

    for (const Fixup& f : fixups_) {
        TComponent* target = root_.FindComponent(f.name);
        if (!target) throw EReadError(Where(f.pos) + ": unknown component '" + f.name + "'");
        f.assign(target);
    }
    // A field the description never makes would stay null, and a form's
    // handlers use their members unchecked.
    if (!table_.fieldsOptional)
        for (const auto& field : table_.fields)
            if (!root_.FindComponent(field.first))
                throw EReadError(Where(tree.pos) + ": the description makes no " + field.first +
                                 " for " + table_.className);
    // Loading ends for every component before the first Loaded call, so no Loaded runs while
    // another component here is still marked as loading. Parents come before their children in
    // created_, and the root is told last. An error thrown earlier skips all of this.
    for (TComponent* c : created_) c->SetLoading(false);
    root_.SetLoading(false);
    for (TComponent* c : created_) c->Loaded();
    root_.Loaded();
}

void DescriptionReader::ReadProperties(const DfmObject& obj, TComponent& self) {
    for (const DfmProperty& p : obj.properties)
        if (!self.SetProperty(p.name, p.value, *this))
            throw EReadError(Where(p.pos) + ": " + obj.className + " has no property '" + p.name +
                             "'");
}

void DescriptionReader::ReadObject(const DfmObject& obj, TComponent& self) {
    ReadProperties(obj, self);
    for (const DfmObject& child : obj.children) {
        auto cls = Classes().find(child.className);
        if (cls == Classes().end())
            throw EReadError(Where(child.pos) + ": unknown class '" + child.className + "'");
        if (root_.FindComponent(child.name) || child.name == root_.Name())
            throw EReadError(Where(child.pos) + ": a component named '" + child.name +
                             "' exists already");

        // Every member belongs to the form, whatever it is nested in.
        TComponent* c = cls->second(&root_);
        // Named before its own children are read, so that a nested component reusing the name is
        // caught by the check above.
        c->SetName(child.name);
        c->SetLoading(true);
        created_.push_back(c);
        // The component joins its parent before its own properties are read, so SetProperty can
        // already count on the link.
        if (!self.InsertChild(c))
            throw EReadError(Where(child.pos) + ": " + obj.className + " cannot hold a " +
                             child.className);
        // A component without an entry in the table is accepted and simply sets no field. With an
        // entry, the setter returns false when the types differ, as when a TLabel field meets a
        // TImage.
        for (const auto& [field, set] : table_.fields)
            if (field == child.name && !set(root_, c))
                throw EReadError(Where(child.pos) + ": the field " + child.name + " of " +
                                 table_.className + " is not a " + child.className);
        ReadObject(child, *c);
    }
}

}  // namespace kit
