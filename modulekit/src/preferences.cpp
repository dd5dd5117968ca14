// The preference dialog's map: field names, configuration keys and radio values.
#include "modulekit/preferences.h"

namespace tb::modulekit {
namespace {

struct PreferenceField {
    const char16_t *field;
    const char16_t *key;
    const char16_t *radioValue; // null: not a radio
};

constexpr PreferenceField kPreferenceMap[] = {
    {u"OFF_LINE_POPUP", u"networkAccess", nullptr},
    {u"LOCATE_BROWSER_CHECK", u"locateBrowser", nullptr},
    {u"BROWSER_PATH_FIELD", u"overrideDefaultPathToBrowser", nullptr},
    {u"MAPI_CHECK", u"useMAPI", nullptr},
    {u"FOCUS_INDICATOR_MODE", u"focusIndicator", nullptr},
    {u"PREDICTIVE_CHECKING_CHECK", u"predictiveChecking", nullptr},
    {u"FORBID_TABOUT_ON_ERROR_CHECK", u"forbidTaboutOnError", nullptr},
    {u"FORBID_TABOUT_ON_MANDATORY_CHECK", u"forbidTaboutOnMandatory", nullptr},
    {u"R2C_CHECK", u"printRadiosAsChecks", nullptr},
    {u"RADIOEMPTY_CHECK", u"printRadiosWithoutValues", nullptr},
    {u"NO_SCROLL_CHECK", u"printScrollbarsOnFields", nullptr},
    {u"SINGLE_FIELD_LINE_CHECK", u"printSingleLineFieldsAsLines", nullptr},
    {u"PRINT_FORM_BORDER_CHECK", u"printFormBorder", nullptr},
    {u"ONEJOBFORALLPAGES_CHECK", u"printPagesSeparately", nullptr},
    {u"BLACKANDWHITE_CHECK", u"printBlackAndWhite", nullptr},
    {u"BOUNDARY_CHECK", u"displayBoundingBoxes", nullptr},
    {u"CLASSIC_CHECKBOXES_CHECK", u"checkBoxStyle", nullptr},
    {u"SECURITY_PROFILE_FIELD", u"overrideDefaultPathToNetscapeProfile", nullptr},
    {u"OVERRIDE_NETSCAPE_SOCKETS_CHECK", u"overrideNetscapeSockets", nullptr},
    {u"OVERRIDE_INTERNETEXPLORER_SOCKETS_CHECK", u"overrideIESockets", nullptr},
    {u"SECURITY_CHECK_REVOCATION", u"checkCRLDistributionPoints", nullptr},
    {u"ENCLOSURE_FILENAME_FIELD", u"defaultFilenameForEmailAttachment", nullptr},
    {u"URL_WINDOW_DISPLAY_TIME", u"delayToDisplayURLWindow", nullptr},
    {u"URL_AUTH_TIMEOUT", u"URLAuthenticationTimeout", nullptr},
    {u"LOCALE", u"locale", nullptr},
    {u"URL_IDLE_TIMEOUT", u"URLIdleTimeout", nullptr},
    {u"CERT_FILTER_FIELD", u"certIdentityFilter", nullptr},
    {u"MAIL_HOST_FIELD", u"mailHost", nullptr},
    {u"RETURN_ADDRESS_FIELD", u"returnEmailAddress", nullptr},
    {u"DDMMYY_RADIO", u"defaultDateFormat", u"DayMonthYear"},
    {u"MMDDYY_RADIO", u"defaultDateFormat", u"MonthDayYear"},
    {u"YYMMDD_RADIO", u"defaultDateFormat", u"YearMonthDay"},
    {u"FIT_TO_PAGE_RADIO", u"printedPageLayout", u"fitToPage"},
    {u"SHRINK_TO_PAGE_RADIO", u"printedPageLayout", u"shrinkToPage"},
    {u"TILE_ONE_RADIO", u"printedPageLayout", u"tileOneDirection"},
    {u"TILE_TWO_RADIO", u"printedPageLayout", u"tileTwoDirections"},
};


} // namespace

const char16_t *preference_key_of(std::u16string_view field, const char16_t **radioValue) {
    if (radioValue) *radioValue = nullptr;
    for (const PreferenceField &f : kPreferenceMap)
        if (field == f.field) {
            if (radioValue) *radioValue = f.radioValue;
            return f.key;
        }
    return nullptr;
}

bool is_preference_key(std::u16string_view key) {
    for (const PreferenceField &f : kPreferenceMap)
        if (key == f.key) return true;
    return false;
}

} // namespace tb::modulekit
