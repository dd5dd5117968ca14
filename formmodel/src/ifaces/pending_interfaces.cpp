// Interface classes not yet declared: each registration succeeds and registers nothing.
#include "module/classes.h"

#define FM_PENDING(name) \
    int32_t VQS_##name##_RegisterClass() { return 0; }
FM_PENDING(ActionEvent)
FM_PENDING(ActionListener)
FM_PENDING(Canonicalizer)
FM_PENDING(Container)
FM_PENDING(ContainerEvent)
FM_PENDING(ContainerListener)
FM_PENDING(EventObject)
FM_PENDING(FormParser)
FM_PENDING(FormTransformer)
FM_PENDING(NodeFactory)
FM_PENDING(OMNode)
FM_PENDING(PropertyChangeEvent)
FM_PENDING(PropertyChangeListener)
FM_PENDING(Requirement)
FM_PENDING(Requirements)
FM_PENDING(RequirementAction)
FM_PENDING(RequirementComponent)
FM_PENDING(Schema)
FM_PENDING(StreamTranslator)
