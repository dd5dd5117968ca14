/* The `extra` argument of VQSObject_GetDataToken.
 *
 * VQS_DATA_WHILE_LEVEL_WORD | level (0 to 255): a look-up by the token's name
 * (VQSObject_GetData) answers with the token's area only while the object's level word
 * `level` is not 0, and otherwise as for an object that keeps no data under that name
 * (status 150). A class whose record lives in its area marks the record live there; the
 * token itself reaches the area all along. Other values of `extra` are kept and mean
 * nothing. */
#ifndef TAMBERLY_VQS_DATA_TOKENS_H
#define TAMBERLY_VQS_DATA_TOKENS_H

#define VQS_DATA_WHILE_LEVEL_WORD 0x10000
#define VQS_DATA_LEVEL_MASK 0xFF

#endif
