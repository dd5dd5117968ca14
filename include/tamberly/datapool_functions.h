/* The C functions of data pools whose shape departs from the generated ones (declared
 * in DataPool.h): the pool comes last, DPClose takes the pool variable's address.
 * DPRead, DPWrite, DPBigRead and DPBigWrite move bytes between the buffer and the pool:
 * a null buffer with bytes to move (a size and count above 0) is refused before anything
 * else (message 107, with a text that names the function and the argument); with none to
 * move it reads and writes nothing. */
#ifndef TAMBERLY_DATAPOOL_FUNCTIONS_H
#define TAMBERLY_DATAPOOL_FUNCTIONS_H

#include "tamberly/tb_export.h"
#include "tamberly/vqs_object.h"

TB_BEGIN_DECLS

TB_API int32_t DPRead(void *buffer, int32_t size, int32_t count, VQSObject pool);
TB_API int32_t DPReadByProc(VQSProc proc, int32_t callerKind, int32_t procKind, void *buffer, int32_t size,
                            int32_t count, VQSObject pool);
TB_API int32_t DPWrite(const void *buffer, int32_t size, int32_t count, VQSObject pool);
TB_API int32_t DPWriteByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const void *buffer, int32_t size,
                             int32_t count, VQSObject pool);
/* Closes a data pool (flushing what was written) and sets the variable to null; 0, or a
 * status with an error record when the pool could not be flushed or closed. */
TB_API int16_t DPClose(VQSObject *pool);
TB_API int16_t DPCloseByProc(VQSProc proc, int32_t callerKind, int32_t procKind, VQSObject *pool);
TB_API int16_t DPPutc(int16_t c, VQSObject pool);
TB_API int16_t DPPutcByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int16_t c, VQSObject pool);
TB_API int16_t DPUnGetc(int16_t c, VQSObject pool);
TB_API int16_t DPUnGetcByProc(VQSProc proc, int32_t callerKind, int32_t procKind, int16_t c, VQSObject pool);
TB_API char *DPGets(char *buffer, int32_t size, VQSObject pool);
TB_API TBWChar *DPGetsW(TBWChar *buffer, int32_t size, VQSObject pool);
TB_API char *DPGetsByProc(VQSProc proc, int32_t callerKind, int32_t procKind, char *buffer, int32_t size,
                          VQSObject pool);
TB_API int16_t DPBigRead(void *buffer, int32_t count, VQSObject pool);
TB_API int16_t DPBigReadByProc(VQSProc proc, int32_t callerKind, int32_t procKind, void *buffer, int32_t count,
                               VQSObject pool);
TB_API int16_t DPBigWrite(const void *buffer, int32_t count, VQSObject pool);
TB_API int16_t DPBigWriteByProc(VQSProc proc, int32_t callerKind, int32_t procKind, const void *buffer,
                                int32_t count, VQSObject pool);
TB_API int16_t DPReadAvailableIntoBuffer(VQSObject pool, uint8_t *buffer, int32_t size, int32_t *count);
TB_API int16_t DPReadAvailableIntoBufferByProc(VQSObject pool, VQSProc proc, int32_t callerKind, int32_t procKind,
                                               uint8_t *buffer, int32_t size, int32_t *count);

TB_END_DECLS

#endif
