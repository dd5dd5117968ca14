/* The C functions of the dictionary interfaces whose shape departs from the generated
 * ones: the walks' steps (an optional key, two text results) and the conversion of a
 * string dictionary into two string arrays (four optional outs). Each returns 0 or -1;
 * on failure every out is cleared and nothing handed out stays behind (an item or a
 * lock the implementation gave is released, so no entry stays locked). */
#ifndef TAMBERLY_DICTIONARY_FUNCTIONS_H
#define TAMBERLY_DICTIONARY_FUNCTIONS_H

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

/* The next item of the walk (one reference for the caller) and, when key is given, its
 * key as a new string (cp_freeA / cp_freeW); at the end 0 with item and key null. */
TB_API int32_t DictionaryIterator_GetNext(VQSObject object, char **key, VQSObject *item);
TB_API int32_t DictionaryIterator_GetNextW(VQSObject object, TBWChar **key, VQSObject *item);
TB_API int32_t DictionaryIterator_GetNextByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                int32_t procKind, char **key, VQSObject *item);
/* As GetNext, and *lock a new DictionaryLock that keeps the entry locked until it is
 * released or passed to ObjectDictionary_ReleaseLock. */
TB_API int32_t DictionaryIterator_GetNextWithLock(VQSObject object, char **key, VQSObject *lock,
                                                  VQSObject *item);
TB_API int32_t DictionaryIterator_GetNextWithLockW(VQSObject object, TBWChar **key, VQSObject *lock,
                                                   VQSObject *item);
TB_API int32_t DictionaryIterator_GetNextWithLockByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                        int32_t procKind, char **key, VQSObject *lock,
                                                        VQSObject *item);
/* The next key (when key is given) and its string, both new strings; 0 with both null at
 * the end. The value address is required. */
TB_API int32_t StringDictionaryIterator_GetNextString(VQSObject object, char **key, char **value);
TB_API int32_t StringDictionaryIterator_GetNextStringW(VQSObject object, TBWChar **key, TBWChar **value);
TB_API int32_t StringDictionaryIterator_GetNextStringByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                            int32_t procKind, char **key, char **value);
/* Every key and its string as two new arrays in walk order (cp_freelistA / cp_freelistW
 * with the count); each of the four outs may be null. An array asked for without its
 * count address still comes back (its count equals the other one). */
TB_API int32_t StringDictionary_ConvertToStringList(VQSObject object, char ***keys, int32_t *keysCount,
                                                    char ***values, int32_t *valuesCount);
TB_API int32_t StringDictionary_ConvertToStringListW(VQSObject object, TBWChar ***keys, int32_t *keysCount,
                                                     TBWChar ***values, int32_t *valuesCount);
TB_API int32_t StringDictionary_ConvertToStringListByProc(VQSObject object, VQSProc proc, int32_t callerKind,
                                                          int32_t procKind, char ***keys, int32_t *keysCount,
                                                          char ***values, int32_t *valuesCount);

TB_END_DECLS

#endif
