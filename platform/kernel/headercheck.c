/* Compiles the driver-facing headers as C11, as the driver includes them. */
#include "platform/kernel/kernel.h"

int KtHeadersCompileAsC(void)
{
    return (int)sizeof(IRP);
}
