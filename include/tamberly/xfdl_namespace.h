/* The system's namespace base URI: XFDL namespaces ("<base>/XFDL/<version>") and the
 * method URIs of canonicalizers ("<base>/XFDL/C14N/<type>/<subtype>/<version>") begin
 * with it. */
#ifndef TAMBERLY_XFDL_NAMESPACE_H
#define TAMBERLY_XFDL_NAMESPACE_H

#define TB_NAMESPACE_BASE_URI "http://www.tamberly.example"

/* The namespace of custom items and options, and its usual prefix. */
#define TB_XFDL_CUSTOM_NAMESPACE TB_NAMESPACE_BASE_URI "/XFDL/Custom"
#define TB_XFDL_CUSTOM_PREFIX "custom"
/* The namespace of the form designer's own markup, and its usual prefix. */
#define TB_DESIGNER_NAMESPACE TB_NAMESPACE_BASE_URI "/Designer/6.1"
#define TB_DESIGNER_PREFIX "designer"

/* The XFDL versions the system knows, newest first: ROW(version number, version text)
 * for each, the namespace of a row being "<base>/XFDL/<version text>". The 4.4 and 4.0
 * namespaces stand for several version numbers; the first row of a namespace is the
 * number that namespace names. Expand with a macro of two arguments. */
#define TB_XFDL_VERSION_ROWS(ROW) \
    ROW(0x06050300u, "6.5") ROW(0x06040300u, "6.4") ROW(0x06020300u, "6.2") \
    ROW(0x06010300u, "6.1") ROW(0x06000300u, "6.0") ROW(0x05020300u, "5.2") \
    ROW(0x05010300u, "5.1") ROW(0x05000300u, "5.0") ROW(0x04060300u, "4.6") \
    ROW(0x04050300u, "4.5") ROW(0x04043300u, "4.4") ROW(0x04042300u, "4.4") \
    ROW(0x04041300u, "4.4") ROW(0x04040300u, "4.4") ROW(0x04030300u, "4.3") \
    ROW(0x04020300u, "4.2") ROW(0x04010300u, "4.1") ROW(0x04004300u, "4.0") \
    ROW(0x04003300u, "4.0") ROW(0x04002300u, "4.0") ROW(0x04001300u, "4.0") \
    ROW(0x04000300u, "4.0") ROW(0x03030300u, "3.3") ROW(0x03020300u, "3.2") \
    ROW(0x03000300u, "3.0") ROW(0x02040300u, "2.4") ROW(0x02030300u, "2.3") \
    ROW(0x02020300u, "2.2") ROW(0x02010300u, "2.1") ROW(0x02000300u, "2.0") \
    ROW(0x01030300u, "1.3") ROW(0x01020300u, "1.2") ROW(0x01000300u, "1.0")

/* The row of the table that a converted version text names: a text of major and minor
 * alone ("5.0", as a form's "version" attribute and its version option may give it)
 * converts to a number without patch and release, and names the release x.y.0 of the
 * table, as "5.0.0" does. Every number with patch or release bits stands as it is. (The
 * read of a form's "version" attribute applies it to a text of digits "." digits only.) */
#define TB_XFDL_TABLE_NUMBER(number) \
    ((((number) & 0xFFFFu) == 0u) ? ((number) | 0x0300u) : (number))

#endif
