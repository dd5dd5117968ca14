/* A stand-in implementation of four web-service interfaces, for the example and its test:
 * the system has none of its own. Its classes keep what they are given and hand it back:
 *   - "com.Tamberly.wsdl.factory.WSDLFactory" (on the generic interface): NewDefinition
 *     makes a definition; one factory object is registered in the interface registry;
 *   - "com.Tamberly.wsdl.WSDLDefinition": the document base URI and the target namespace,
 *     in narrow slots;
 *   - "com.Tamberly.wsdl.WSDLBindingFault": the name, in wide slots;
 *   - "com.Tamberly.wsif.WSIFMessage": the name and one long part, in wide slots. */
#ifndef TB_WSDL_STANDIN_H
#define TB_WSDL_STANDIN_H

#include <stdint.h>

#include "tamberly/vqs_object.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the classes and the factory object; 0 or the failing call's status. A second
 * call does nothing. */
int32_t wsdl_standin_register(void);
/* Takes the factory out of the registry and gives back the stand-in's reference. */
void wsdl_standin_unregister(void);
/* A new object of one of the stand-in's classes (one reference for the caller), or null. */
VQSObject wsdl_standin_new(const char *className);

#ifdef __cplusplus
}
#endif

#endif
