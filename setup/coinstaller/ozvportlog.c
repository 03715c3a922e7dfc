/* The co-installer's log "ozvport.log" beside ozvport.ini, and its process-wide lock. */
#include "setup/coinstaller/ozvport.h"

#include "platform/system/localtime.h"
#include "platform/system/winstdio.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Provides the lock around the shared parse state and the PortFlags update, plus a logger that
   appends one record per call. The logger does not take the lock, so it can be called with the
   lock held; callers must not take the lock twice, as the mutex is not recursive. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

void OzvPortLockInit(void)
{
    pthread_mutex_init(&g_lock, NULL);
}

void OzvPortLockDelete(void)
{
    pthread_mutex_destroy(&g_lock);
}

void OzvPortLock(void)
{
    pthread_mutex_lock(&g_lock);
}

void OzvPortUnlock(void)
{
    pthread_mutex_unlock(&g_lock);
}

void OzvPortLog(BOOL stamp, const char *format, ...)
{
    const char *windir = getenv("windir");
    /* With no windir there is no place for the log, and the record is dropped silently. */
    if (!windir)
        return;
    char message[OZVPORT_LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    char record[OZVPORT_LINE_SIZE];
    int length;
    if (stamp) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        length = snprintf(record, sizeof record, "%02d-%02d-%04d: %02d:%02d:%02d %s", now.wMonth, now.wDay,
                          now.wYear, now.wHour, now.wMinute, now.wSecond, message);
    } else {
        length = snprintf(record, sizeof record, "%s", message);
    }
    /* A record cut short keeps its line end, so the next one starts a line of its own. */
    size_t wanted = strlen(format);
    if (length >= (int)sizeof record && wanted > 0 && format[wanted - 1] == '\n')
        record[sizeof record - 2] = '\n';

    char path[OZVPORT_LINE_SIZE + 32];
    snprintf(path, sizeof path, "%s\\system32\\%s", windir, "ozvport.log");
    /* Opened and closed for each record, so what was logged is already in the file if the
       installer stops later. */
    FILE *log = WinFopen(path, "a");
    if (!log)
        return;
    fputs(record, log);
    fclose(log);
}
