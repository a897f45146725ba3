// Applying a parsed window description to a form.
//
// The form class publishes a table (FormTable) of its member fields and
// handler methods by name, the way a component framework's published section
// does; the reader creates each object by class name, places it with its
// owner, assigns its properties in file order and binds fields and handlers
// through that table. References between components (a tray icon naming its
// menu) are filled in once everything has been read. Any name the reader
// cannot resolve is an EReadError naming its line and column.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "classes.h"
#include "dfm.h"

namespace kit {

struct FormTable {
    using FieldSetter = std::function<bool(TComponent& form, TComponent* member)>;
    using MethodBinder = std::function<TNotifyEvent(TComponent& form)>;

    std::string className;
    std::vector<std::pair<std::string, FieldSetter>> fields;
    // Whether the description may leave a field unmade (null).
    bool fieldsOptional = false;
    std::vector<std::pair<std::string, MethodBinder>> methods;
};

// Builds a FormTable for form class F:
//   Publish<TForm1>("TForm1").Field("Label1", &TForm1::Label1).Method("FormCreate", &TForm1::FormCreate)
template <class F>
class Publish {
public:
    explicit Publish(std::string className) { table_.className = std::move(className); }

    template <class T>
    Publish& Field(std::string name, T* F::*member) {
        table_.fields.emplace_back(std::move(name), [member](TComponent& form, TComponent* c) {
            T* typed = dynamic_cast<T*>(c);
            if (c && !typed) return false;
            static_cast<F&>(form).*member = typed;
            return true;
        });
        return *this;
    }

    Publish& Method(std::string name, void (F::*method)(TObject*)) {
        table_.methods.emplace_back(std::move(name), [method](TComponent& form) -> TNotifyEvent {
            F* self = &static_cast<F&>(form);
            return [self, method](TObject* sender) { (self->*method)(sender); };
        });
        return *this;
    }

    // For forms whose code copes with members the description leaves out.
    Publish& FieldsOptional() {
        table_.fieldsOptional = true;
        return *this;
    }

    operator FormTable() const { return table_; }

private:
    FormTable table_;
};

class DescriptionReader {
public:
    DescriptionReader(TComponent& root, const FormTable& table);

    // Reads the whole description into the root component. Throws EReadError.
    void Read(const DfmObject& tree);

    // Typed access to values, for SetProperty implementations. Each throws
    // EReadError naming the value's position when the type is wrong.
    int Integer(const DfmValue& v) const;
    std::string String(const DfmValue& v) const;
    bool Boolean(const DfmValue& v) const;
    const Bytes& Binary(const DfmValue& v) const;
    std::vector<std::string> Set(const DfmValue& v, const std::vector<std::string>& allowed) const;
    template <class E>
    E Enum(const DfmValue& v, const std::vector<std::pair<const char*, E>>& names) const {
        std::string id = Identifier(v);
        for (const auto& [name, value] : names)
            if (id == name) return value;
        Fail(v, "'" + id + "' is not a valid value here");
    }
    std::string Identifier(const DfmValue& v) const;
    // A handler named by the value, bound to the form.
    TNotifyEvent Handler(const DfmValue& v) const;
    // A component named by the value; `assign` runs once all are read.
    void Reference(const DfmValue& v, std::function<void(TComponent*)> assign);

    [[noreturn]] void Fail(const DfmValue& v, const std::string& what) const;

private:
    void ReadObject(const DfmObject& obj, TComponent& self);
    void ReadProperties(const DfmObject& obj, TComponent& self);

    struct Fixup {
        std::string name;
        SourcePos pos;
        std::function<void(TComponent*)> assign;
    };

    TComponent& root_;
    const FormTable& table_;
    std::vector<Fixup> fixups_;
    std::vector<TComponent*> created_;
};

}  // namespace kit
