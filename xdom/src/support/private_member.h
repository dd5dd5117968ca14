// Reading a private member of a Xerces-C class. A few of the module's reads need what
// Xerces-C keeps to itself (a document's pool of names, the buckets of its user-data
// table). An explicit instantiation may name private members, so one hands the member's
// pointer to a friend function that a tag declares:
//
//   namespace tb::xdom::private_member {
//   struct PoolTag {
//       using type = Entry **DOMDocumentImpl::*;
//       friend type member_of(PoolTag);
//   };
//   template struct Expose<PoolTag, &DOMDocumentImpl::fNameTable>;
//   }
//   ... impl->*member_of(private_member::PoolTag{}) ...
//
// Each tag is declared in this namespace (the friend and its definition must be one
// function) and instantiated in one source file.
#pragma once

namespace tb::xdom::private_member {

template <class Tag, typename Tag::type Member> struct Expose {
    friend typename Tag::type member_of(Tag) { return Member; }
};

} // namespace tb::xdom::private_member
