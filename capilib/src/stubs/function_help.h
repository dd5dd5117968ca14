// The function-help record as the frame passes it: fields 3 to 13 of the record that a
// package's help and the manager's help hand back through one out-pointer per field.
#pragma once

#include <cstdint>
#include <type_traits>

#include "capiruntime/frame/args.h"

namespace tb::stubs {

// A list out of the record. A converting call asks the implementation for the list only
// when the caller gave the address of its count too: without the count the list could
// be neither converted nor freed, so the implementation gets no list address and the
// caller's list stays null. Without conversion the implementation writes straight into
// the caller's variables, as it would when called directly.
template <class C> struct HelpListOut : tb::frame::ArrOut<C> {
    using Base = tb::frame::ArrOut<C>;
    using typename Base::O;
    using Base::Base;
    O ***other() { return this->ptr && this->count ? &this->temp : nullptr; }
    char ***narrow() {
        if constexpr (std::is_same_v<C, char>) return this->ptr; else return other();
    }
    char16_t ***wide() {
        if constexpr (std::is_same_v<C, char16_t>) return this->ptr; else return other();
    }
    int32_t finish(bool fromWide) { return this->count ? Base::finish(fromWide) : 0; }
};

// Fields 3 to 13, in argument order; the result kind is preset to -1, the counts to 0,
// the texts and lists to null (only where the caller gave their address).
template <class C> struct HelpFields {
    tb::frame::StrOut<C> shortDescription, description, example;
    HelpListOut<C> paramNames;
    tb::frame::Out<int32_t> paramNamesCount;
    HelpListOut<C> paramDescriptions;
    tb::frame::Out<int32_t> paramDescriptionsCount;
    tb::frame::Out<int16_t *> paramKinds;
    tb::frame::Out<int32_t> paramKindsCount;
    tb::frame::StrOut<C> resultDescription;
    tb::frame::Out<int16_t> resultKind;

    HelpFields(C **sd, C **d, C **ex, C ***pn, int32_t *pnc, C ***pd, int32_t *pdc, int16_t **pk,
               int32_t *pkc, C **rd, int16_t *rk)
        : shortDescription(sd), description(d), example(ex), paramNames(pn, pnc),
          paramNamesCount(pnc, 0), paramDescriptions(pd, pdc), paramDescriptionsCount(pdc, 0),
          paramKinds(pk, nullptr), paramKindsCount(pkc, 0), resultDescription(rd),
          resultKind(rk, -1) {}

    // Calls f with the eleven wrappers in argument order.
    template <class F> auto apply(F &&f) {
        return f(shortDescription, description, example, paramNames, paramNamesCount,
                 paramDescriptions, paramDescriptionsCount, paramKinds, paramKindsCount,
                 resultDescription, resultKind);
    }
};

} // namespace tb::stubs
