#include "classes.h"

#include <algorithm>

namespace kit {

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->Name() == name) return c;
    return nullptr;
}

bool TComponent::SetProperty(const std::string&, const DfmValue&, DescriptionReader&) {
    return false;
}

void TComponent::DestroyComponents() {
    // Two passes over a snapshot, each from the newest member to the oldest:
    // the controls, then the rest.
    std::vector<TComponent*> order(components_.rbegin(), components_.rend());
    auto pass = [&](auto&& wanted) {
        for (TComponent* c : order)
            if (c && wanted(c)) {
                delete c;  // unlinks itself from components_
                std::replace(order.begin(), order.end(), c, static_cast<TComponent*>(nullptr));
            }
    };
    pass([](TComponent* c) { return c->IsControl(); });
    pass([](TComponent*) { return true; });
}

}  // namespace kit
