// The revocation lists an issuer signed, gathered from a store list: newer lists of a scope
// replace older ones met before them, duplicates and delta lists without a base are
// dropped; and the test of a serial number against them.
#include "modulekit/report.h"
#include "trust/trust.h"

#define TR_SOURCE u"src/winseal/trust/crls.cpp"

namespace tb::winseal::trust {

CrlRecord make_crl_record(const x509::Crl &crl) {
    CrlRecord r;
    r.crl = crl;
    // The last extension of each kind counts.
    for (const x509::Extension &e : x509::extensions(crl)) {
        if (e.oid == "2.5.29.20")
            r.number = e;
        else if (e.oid == "2.5.29.27")
            r.delta = e;
        else if (e.oid == "2.5.29.28")
            r.distribution = e;
    }
    return r;
}

int compare_integers(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    const uint8_t *ca = nullptr, *cb = nullptr;
    size_t la = 0, lb = 0;
    bool oka = a.size() >= 2 && a[0] == 0x02 && get_integer_content(a.data() + 1, a.size() - 1, ca, la);
    bool okb = b.size() >= 2 && b[0] == 0x02 && get_integer_content(b.data() + 1, b.size() - 1, cb, lb);
    // A value that does not decode sorts below every one that does.
    if (!oka || !okb)
        return oka == okb ? 0 : oka ? 1 : -1;
    bool nega = ca[0] & 0x80, negb = cb[0] & 0x80;
    if (nega != negb)
        return nega ? -1 : 1;
    if (la != lb)
        return (la > lb) != nega ? 1 : -1;
    for (size_t i = 0; i < la; ++i)
        if (ca[i] != cb[i])
            return ca[i] > cb[i] ? 1 : -1;
    return 0;
}

void compare_crls(const CrlRecord &a, const CrlRecord &b, int32_t &same_scope, int &order) {
    same_scope = -1;
    order = 0;
    if (a.number.has_value() != b.number.has_value())
        return;
    if (a.distribution.has_value() != b.distribution.has_value())
        return;
    if (a.distribution && a.distribution->value != b.distribution->value)
        return;
    same_scope = 0;
    if (a.delta.has_value() != b.delta.has_value())
        return;
    if (a.number) {
        order = compare_integers(a.number->value, b.number->value);
    } else {
        std::optional<FileTime> ta, tb, na, nb;
        read_crl_update_times(a.crl, ta, na);
        read_crl_update_times(b.crl, tb, nb);
        FileTime x = ta.value_or(0), y = tb.value_or(0);
        order = x < y ? -1 : x > y ? 1 : 0;
    }
}

TBStatus find_crls(const x509::Cert &issuer, const StoreList &list, bool check_times, std::vector<CrlRecord> &out) {
    out.clear();
    if (!issuer) {
        VK_INVALID(TR_SOURCE, LOC_FIND_CRL);
        return -1;
    }
    std::vector<CrlRecord> got;
    auto visit = [&](const StoreRef &s) {
        if (!s)
            return;
        for (const x509::Crl &crl : s->crls) {
            // Only lists whose signature the issuer's key verifies.
            if (!crl.signed_by(issuer))
                continue;
            if (check_times) {
                std::optional<FileTime> tu, nu;
                read_crl_update_times(crl, tu, nu);
                FileTime now = current_file_time();
                if ((tu && *tu > now) || (nu && *nu < now))
                    continue;
            }
            CrlRecord rec = make_crl_record(crl);
            bool placed = false;
            for (CrlRecord &have : got) {
                if (have.delta.has_value() != rec.delta.has_value())
                    continue;
                int32_t same = -1;
                int order = 0;
                compare_crls(rec, have, same, order);
                if (same != 0)
                    continue;
                if (order == 0) {
                    placed = true; // a duplicate
                    break;
                }
                if (order > 0) {
                    have = rec; // newer: replaces the older one
                    placed = true;
                    break;
                }
            }
            if (!placed)
                got.push_back(rec);
        }
    };
    for (const StoreRef &s : list.search)
        visit(s);
    for (const StoreRef &s : list.roots)
        visit(s);
    // A delta list needs a full list of the same scope.
    for (size_t i = 0; i < got.size();) {
        bool keep = true;
        if (got[i].delta) {
            keep = false;
            for (const CrlRecord &base : got) {
                if (base.delta)
                    continue;
                int32_t same = -1;
                int order = 0;
                compare_crls(got[i], base, same, order);
                if (same == 0)
                    keep = true;
            }
        }
        if (keep) {
            ++i;
        } else {
            got[i] = got.back();
            got.pop_back();
        }
    }
    // Only partitioned lists: none of them covers every certificate of the issuer.
    bool all_partitioned = !got.empty();
    for (const CrlRecord &r : got)
        if (!r.distribution)
            all_partitioned = false;
    if (all_partitioned)
        got.clear();
    out = std::move(got);
    return 0;
}

bool serial_in_crls(const std::vector<CrlRecord> &crls, const x509::Cert &cert) {
    if (!cert)
        return false;
    std::vector<uint8_t> serial = cert.serial();
    for (const CrlRecord &r : crls)
        if (!r.delta && r.crl.lists(serial))
            return true;
    return false;
}

} // namespace tb::winseal::trust
