/*
 * Plain-C interface between a Vantorix communication driver plug-in and its host.
 *
 * A host loads a plug-in (dlopen), registers its callbacks through the
 * ProtocolSetProc* exports before it creates any port, then drives each port
 * through the port exports.  Every plug-in exports the functions of
 * VX_EXPORT_LIST, and may export those of VX_OPTIONAL_EXPORT_LIST.
 *
 * What a host must keep:
 *
 * - One thread per port.  Every call for one port (ProtocolInit, ProtocolRead,
 *   the writes, the descriptions, ProtocolUnInit) comes from one thread at a
 *   time and never overlaps another call for that port; different ports may
 *   run at the same time on threads of their own.  The callbacks a plug-in
 *   makes while serving a call for a port come on that call's thread.  The
 *   callbacks are registered before the first ProtocolAlloc and are the same
 *   for every port of the plug-in.
 *
 * - The callbacks carry no user pointer: the device number of the serial-line
 *   callbacks and the port number of the display and value callbacks are the
 *   port's VX_KEY_NO value, so that value must be unique among the ports a
 *   host runs.
 *
 * - The state byte of ProtocolRead.  A poll of one scan method starts with the
 *   byte at 0 (send the request).  While ProtocolRead returns
 *   VX_RESULT_CONTINUE the plug-in has set the byte to where it is (1: waiting
 *   for the reply); the host hands the same byte back, unchanged, on the next
 *   call for the same scan method, and calls again soon (the plug-in checks
 *   its time-out on each call, so calls must keep coming while a reply is
 *   awaited).  After any other result the poll is over: the host sets the byte
 *   to 0 before the next poll.  A poll the host gives up while in progress is
 *   ended the same way (byte back to 0).
 *
 * - Reads of the line.  During ProtocolRead the read callback
 *   (PlcDeviceReadContinue) answers at once with what has arrived, 0 when
 *   nothing has.  The writes (ProtocolWriteBit / Word / Block) block inside
 *   the plug-in until the device has answered or the write time-out has run
 *   out, reading the line without pause meanwhile; during a write the host's
 *   read callback may wait briefly (some milliseconds) for input before it
 *   answers 0, so that such a wait does not keep a processor busy.
 *
 * - Texts a host hands in are at least VX_TEXT_BUFFER_SIZE bytes
 *   (VX_TITLE_BUFFER_SIZE for the title); the plug-in always ends them with a
 *   NUL.
 */
#ifndef VX_PROTOCOL_H
#define VX_PROTOCOL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VX_BUILDING_PLUGIN)
#define VX_EXPORT __attribute__((visibility("default")))
#else
#define VX_EXPORT
#endif

/* Result codes of ProtocolRead and the write exports. */
enum {
    VX_RESULT_DONE = 1,          /* finished; a read has stored its values */
    VX_RESULT_CONTINUE = 2,      /* in progress: call ProtocolRead again with the state byte */
    VX_RESULT_BAD_REPLY = 1000,  /* a reply arrived but is unusable */
    VX_RESULT_TIMEOUT = 1001,    /* no complete reply within the time-out */
    VX_RESULT_OVERFLOW = 2003,   /* the reply grew past the receive buffer */
    /* Failed, and ProtocolGetErrMsg2 says why: an error reply of the device,
     * a command or argument the driver refuses, a port used before
     * ProtocolInit, or a block write of a protocol that has none.  Every
     * plug-in uses it. */
    VX_RESULT_ERROR = 2006,
    /* Failed, and ProtocolGetErrMsg2 says why: a reply that fails one of the
     * protocol's checks, a negative acknowledgement of the device, or a command
     * or argument the driver refuses.  The GMPC-II, MAG910 and JC-2302
     * plug-ins use it beside 2006; which of the two a case gives is each
     * driver's own. */
    VX_RESULT_ERROR2 = 2007
};

/* The interface version every plug-in reports (ProtocolGetDriverVersionMajor
 * and ProtocolGetDriverVersionMinor) and a host requires. */
#define VX_INTERFACE_VERSION_MAJOR 9
#define VX_INTERFACE_VERSION_MINOR 0

/* Sizes of the text buffers a host hands in. */
enum {
    VX_TEXT_BUFFER_SIZE = 1000,  /* ProtocolDrawMethodTitle, ProtocolDrawMethod, ProtocolGetErrMsg2 */
    VX_TITLE_BUFFER_SIZE = 32    /* ProtocolGetDriverTitle */
};

/* The three writes, as ProtocolGetWriteRules names them. */
enum { VX_WRITE_BIT = 0, VX_WRITE_WORD = 1, VX_WRITE_BLOCK = 2 };

/* How a plug-in takes a write (ProtocolGetWriteRules). */
typedef struct VxWriteRules {
    int decimalAddress;       /* 1: the address is written as at least four hex digits ("%04X") and those
                                 read back as a decimal number, up to the first letter (0x0010 is 10) */
    unsigned int addressRead; /* the address the plug-in uses for the write */
    int bitLevel;             /* 1: a bit write sends its value to the device as it is, a 16-bit level;
                                 0: the value is off (0) or on */
} VxWriteRules;

/* A port's value buffers, numbered as a scan method's value type (the second
 * field of its record) numbers them; a host takes any other value type as
 * WORD. */
enum {
    VX_BUFFER_WORD = 0,
    VX_BUFFER_FLOAT = 1,
    VX_BUFFER_DWORD = 2,
    VX_BUFFER_STRING = 3,
    VX_BUFFER_DOUBLE = 4,
    VX_BUFFER_INT64 = 5,
    VX_BUFFER_COUNT = 6
};

/* The cells of one buffer that a scan method's polls store
 * (ProtocolGetMethodCells). */
typedef struct VxCells {
    unsigned int first; /* the first cell */
    unsigned int count; /* the cells from first on; 0: none of this buffer */
    int upTo;           /* 1: count is only the most a reply can bring; how many come is the reply's
                           (a length it carries), not the request's */
} VxCells;

/* What a scan method's polls store (ProtocolGetMethodCells). */
typedef struct VxMethodCells {
    VxCells buffers[VX_BUFFER_COUNT]; /* by VX_BUFFER_* */
    int wrap;                         /* 1: addresses wrap at 65536: the cell after 65535 is 0 */
} VxMethodCells;

/* Element types of a block write (ProtocolWriteBlock's blockType). */
typedef enum VxBlockType {
    VX_BLOCK_BYTE = 1,
    VX_BLOCK_USHORT = 4,
    VX_BLOCK_UINT = 6,
    VX_BLOCK_ULONG = 8,
    VX_BLOCK_FLOAT = 9,
    VX_BLOCK_DOUBLE = 10,
    VX_BLOCK_STRING = 11
} VxBlockType;

/* Port keys of ProtocolSetMember; values are texts.  Numbers are decimal. */
#define VX_KEY_NO "no"                                  /* port and device number */
#define VX_KEY_MAX_TIME_OUT_READ "MAX_TIME_OUT_READ"    /* read time-out, seconds */
#define VX_KEY_MAX_TIME_OUT_WRITE "MAX_TIME_OUT_WRITE"  /* write time-out, seconds */
#define VX_KEY_TIMEOUT_MILLI_READ "TIMEOUT_MILLI_READ"
#define VX_KEY_TIMEOUT_MILLI_WRITE "TIMEOUT_MILLI_WRITE"
#define VX_KEY_BUF_SIZE_WORD "nBufSizeWORD"             /* sizes of the host's value buffers */
#define VX_KEY_BUF_SIZE_DWORD "nBufSizeDWORD"
#define VX_KEY_BUF_SIZE_FLOAT "nBufSizeFLOAT"
#define VX_KEY_BUF_SIZE_STRING "nBufSizeSTRING"
#define VX_KEY_BUF_SIZE_DOUBLE "nBufSizeDOUBLE"
#define VX_KEY_BUF_SIZE_INT64 "nBufSizeINT64"
#define VX_KEY_SCAN_PROTOCOL_OPTION "sScanProtocolOption" /* the plug-in's protocol option text */
#define VX_KEY_WRITE_PORT "WritePort"
#define VX_KEY_TEST_DEVICE_ENABLE "TestDeviceEnable"
/* The scan-method table: first the number of scan methods, then one 13-field
 * comma record per scan method, in index order. */
#define VX_KEY_SCAN_METHOD_COUNT "nScanMethodHap"
#define VX_KEY_SCAN_METHOD "scanMethod"

/* Callback types. */
typedef int (*VxPlcDeviceReadContinueFn)(int device, unsigned char *buf, int count);
typedef int (*VxPlcDeviceWriteContinueFn)(int device, const unsigned char *buf, int count);
typedef void (*VxPlcDeviceClearFn)(int device);
typedef int (*VxPlcDeviceEnableFn)(int device, int flag);
typedef int (*VxPlcDeviceSetCommStateFn)(int device, unsigned int baud, int, int, int);
typedef int (*VxPlcDeviceSetCommBreakFn)(int device);
typedef int (*VxPlcDeviceClearCommBreakFn)(int device);
typedef int (*VxPlcDeviceGetInfoFn)(int device, int, unsigned char *, int);
typedef int (*VxPlcDeviceSetInfoFn)(int device, int, unsigned char *, int);
typedef void (*VxDisplaySendCodeFn)(int port, unsigned char byte);
typedef void (*VxDisplaySendCodeNextLineFn)(int port);
typedef void (*VxDisplayRecvCodeFn)(int port, unsigned char byte);
typedef void (*VxDisplayRecvCodeNextLineFn)(int port);
typedef int (*VxCodeStartEndFn)(void *port, int, int);
typedef int (*VxCodeModeFn)(void *port, int);
typedef int (*VxPokeValuePortWORDFn)(int port, int address, unsigned short value);
typedef int (*VxPokeValuePortDWORDFn)(int port, int address, unsigned int value);
typedef int (*VxPokeValuePortFLOATFn)(int port, int address, double value);
typedef int (*VxPokeValuePortSTRINGFn)(int port, int address, const char *text);
typedef int (*VxPokeValuePortDOUBLEFn)(int port, int address, double value);
typedef int (*VxPokeValuePortINT64Fn)(int port, int address, long long value);
typedef int (*VxPokeFlagPortFn)(int, int, int, int);
typedef unsigned short (*VxPeekValuePortWORDFn)(int port, int address);
typedef unsigned int (*VxPeekValuePortDWORDFn)(int port, int address);
typedef double (*VxPeekValuePortFLOATFn)(int port, int address);
typedef int (*VxPeekValuePortSTRINGFn)(int port, int address, char *out);
typedef double (*VxPeekValuePortDOUBLEFn)(int port, int address);
typedef long long (*VxPeekValuePortINT64Fn)(int port, int address);
typedef int (*VxAddWaitWriteDigitalOutFn)(int, int, unsigned short, const char *, unsigned short, unsigned short);
typedef int (*VxAddWaitWriteAnalogOutFn)(int, int, unsigned short, const char *, unsigned short, double);
typedef void (*VxMessageDisplayFn)(const char *text);
/* Registered by name through ProtocolSetProcPublic. */
typedef int (*VxGetTagValueStringFn)(const char *tag, char *out);  /* "ProtocolGetTagValueString" */
typedef int (*VxSetTagValueDoubleFn)(const char *tag, double value); /* "ProtocolSetTagValueDouble" */
typedef void (*VxGetWriteRulesFn)(const char *option, int operation, const char *kind, unsigned int address,
                                  VxWriteRules *out);
typedef void (*VxGetMethodCellsFn)(const char *option, const char *method, VxMethodCells *out);

/* The callbacks a host registers, as X(name, type) rows: ProtocolSetProc<name>
 * takes a pointer of the type.  ProtocolSetProcPublic registers the tag
 * functions by name instead. */
#define VX_CALLBACK_LIST(X)                                 \
    X(PlcDeviceReadContinue, VxPlcDeviceReadContinueFn)     \
    X(PlcDeviceWriteContinue, VxPlcDeviceWriteContinueFn)   \
    X(PlcDeviceClear, VxPlcDeviceClearFn)                   \
    X(PlcDeviceEnable, VxPlcDeviceEnableFn)                 \
    X(PlcDeviceSetCommState, VxPlcDeviceSetCommStateFn)     \
    X(PlcDeviceSetCommBreak, VxPlcDeviceSetCommBreakFn)     \
    X(PlcDeviceClearCommBreak, VxPlcDeviceClearCommBreakFn) \
    X(PlcDeviceGetInfo, VxPlcDeviceGetInfoFn)               \
    X(PlcDeviceSetInfo, VxPlcDeviceSetInfoFn)               \
    X(DisplaySendCode, VxDisplaySendCodeFn)                 \
    X(DisplaySendCodeNextLine, VxDisplaySendCodeNextLineFn) \
    X(DisplayRecvCode, VxDisplayRecvCodeFn)                 \
    X(DisplayRecvCodeNextLine, VxDisplayRecvCodeNextLineFn) \
    X(CodeStartEnd, VxCodeStartEndFn)                       \
    X(CodeMode, VxCodeModeFn)                               \
    X(PokeValuePortWORD, VxPokeValuePortWORDFn)             \
    X(PokeValuePortDWORD, VxPokeValuePortDWORDFn)           \
    X(PokeValuePortFLOAT, VxPokeValuePortFLOATFn)           \
    X(PokeValuePortSTRING, VxPokeValuePortSTRINGFn)         \
    X(PokeValuePortDOUBLE, VxPokeValuePortDOUBLEFn)         \
    X(PokeValuePortINT64, VxPokeValuePortINT64Fn)           \
    X(PokeFlagPort, VxPokeFlagPortFn)                       \
    X(PeekValuePortWORD, VxPeekValuePortWORDFn)             \
    X(PeekValuePortDWORD, VxPeekValuePortDWORDFn)           \
    X(PeekValuePortFLOAT, VxPeekValuePortFLOATFn)           \
    X(PeekValuePortSTRING, VxPeekValuePortSTRINGFn)         \
    X(PeekValuePortDOUBLE, VxPeekValuePortDOUBLEFn)         \
    X(PeekValuePortINT64, VxPeekValuePortINT64Fn)           \
    X(AddWaitWriteDigitalOut, VxAddWaitWriteDigitalOutFn)   \
    X(AddWaitWriteAnalogOut, VxAddWaitWriteAnalogOutFn)     \
    X(MessageDisplay, VxMessageDisplayFn)

/* Every export a plug-in has, declared below: X(name) for the port and
 * description exports and ProtocolSetProcPublic, CB(name, type) for each row
 * of VX_CALLBACK_LIST (its export is ProtocolSetProc<name>). */
#define VX_EXPORT_LIST(X, CB)           \
    X(ProtocolAlloc)                    \
    X(ProtocolFree)                     \
    X(ProtocolSetMember)                \
    X(ProtocolInit)                     \
    X(ProtocolUnInit)                   \
    X(ProtocolRead)                     \
    X(ProtocolWriteBit)                 \
    X(ProtocolWriteWord)                \
    X(ProtocolWriteBlock)               \
    X(ProtocolDrawMethodTitle)          \
    X(ProtocolDrawMethod)               \
    X(ProtocolGetDriverTitle)           \
    X(ProtocolGetDriverVersionMajor)    \
    X(ProtocolGetDriverVersionMinor)    \
    X(ProtocolGetErrMsg2)               \
    VX_CALLBACK_LIST(CB)                \
    X(ProtocolSetProcPublic)

/* Exports a plug-in may have, as X(name) rows: a host looks each one up and,
 * when a plug-in has none, does as its comment below says. */
#define VX_OPTIONAL_EXPORT_LIST(X) \
    X(ProtocolGetWriteRules)       \
    X(ProtocolGetMethodCells)

/* Port life cycle and configuration. */
VX_EXPORT void *ProtocolAlloc(void);
VX_EXPORT void ProtocolFree(void *port);
VX_EXPORT void ProtocolSetMember(void *port, const char *key, const char *value);
VX_EXPORT void ProtocolInit(void *port);
VX_EXPORT void ProtocolUnInit(void *port);

/* Work. */
VX_EXPORT int ProtocolRead(void *port, unsigned char *state, int scanIndex);
VX_EXPORT int ProtocolWriteBit(void *port, int station, unsigned int address, unsigned short value,
                               const char *kind, unsigned short mode, const char *trailing);
VX_EXPORT int ProtocolWriteWord(void *port, int station, unsigned int address, double value,
                                const char *kind, unsigned short mode, const char *trailing);
VX_EXPORT int ProtocolWriteBlock(void *port, int station, unsigned int address, unsigned char *data,
                                 const char *kind, unsigned short mode, const char *trailing,
                                 short blockSize, unsigned char blockType);
VX_EXPORT void ProtocolDrawMethodTitle(void *unused, int x, int y, int charWidth, int charHeight, char *out);
VX_EXPORT void ProtocolDrawMethod(void *port, int x, int y, int scanIndex, int charWidth, int charHeight,
                                  char *out);
VX_EXPORT void ProtocolGetDriverTitle(char *out);
VX_EXPORT int ProtocolGetDriverVersionMajor(void);
VX_EXPORT int ProtocolGetDriverVersionMinor(void);
VX_EXPORT char *ProtocolGetErrMsg2(void *port, char *out);

/* Optional.  How the plug-in will take a write of the given operation
 * (VX_WRITE_BIT, VX_WRITE_WORD, VX_WRITE_BLOCK), kind text and address on a
 * port whose protocol option text is `option` (NULL or "" when none), for a
 * host that checks and explains a write before it hands it over.  It reads
 * nothing of any port, so a host may call it from any thread at any time.  A
 * plug-in without this export takes every address as written and a bit
 * write's value as 0 (off) or 1 (on). */
VX_EXPORT void ProtocolGetWriteRules(const char *option, int operation, const char *kind, unsigned int address,
                                     VxWriteRules *out);

/* Optional.  Which cells the polls of a scan method store on a port whose
 * protocol option text is `option` (NULL or "" when none): `method` is the
 * method's record as the host hands it over in VX_KEY_SCAN_METHOD (the
 * 13 comma fields, its index first).  For each buffer a first cell and a
 * count, and whether the count is only the most a reply can bring; whether
 * addresses wrap at 65536.  A host checks with it that a value it names is
 * one some scan method stores.  It reads nothing of any port, so a host may
 * call it from any thread at any time.  A plug-in without this export stores
 * the method's read size of cells from its buffer address in the buffer of
 * its value type, and its addresses do not wrap. */
VX_EXPORT void ProtocolGetMethodCells(const char *option, const char *method, VxMethodCells *out);

/* Callback registration: ProtocolSetProc<name>(type fn) for each row of
 * VX_CALLBACK_LIST; each takes one function pointer (NULL unregisters). */
#define VX_DECLARE_REGISTRATION(name, type) VX_EXPORT void ProtocolSetProc##name(type fn);
VX_CALLBACK_LIST(VX_DECLARE_REGISTRATION)
#undef VX_DECLARE_REGISTRATION
/* The tag functions by name: "ProtocolGetTagValueString", "ProtocolSetTagValueDouble". */
VX_EXPORT void ProtocolSetProcPublic(const char *name, void *fn);

#ifdef __cplusplus
}
#endif

#endif /* VX_PROTOCOL_H */
