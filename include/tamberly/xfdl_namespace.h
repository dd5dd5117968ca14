/* The system's namespace base URI: XFDL namespaces ("<base>/XFDL/<version>") and the
 * method URIs of canonicalizers ("<base>/XFDL/C14N/<type>/<subtype>/<version>") begin
 * with it. */
#ifndef TAMBERLY_XFDL_NAMESPACE_H
#define TAMBERLY_XFDL_NAMESPACE_H

#define TB_NAMESPACE_BASE_URI "http://www.tamberly.example"

#endif
