// Result codes of every kernel and user-space routine of the system.
#ifndef MPI_RESULT_H
#define MPI_RESULT_H

typedef enum {
    MPI_RET_OK = 1024,
    MPI_RET_OVER_MAX = 1025,         /* over the supported maximum */
    MPI_RET_INVALID_PARAM = 1026,    /* missing or invalid parameter */
    MPI_RET_BAD_ANSWER = 1027,       /* a device's answer is malformed */
    MPI_RET_INVALID_INPUT = 1028,    /* invalid input, or no handler for a sub-command */
    MPI_RET_NOT_ALLOWED = 1029,
    MPI_RET_FAIL = 1030,
    MPI_RET_IOCTL_FAIL = 1031,       /* a driver request or a registry copy failed */
    MPI_RET_BUSY = 1033,
    MPI_RET_CMD_ERROR = 1034,
    MPI_RET_TIMEOUT = 1036,
    MPI_RET_NO_MEMORY = 1037,
    MPI_RET_BUFFER_TOO_SMALL = 1038, /* the needed length comes back with it */
    MPI_RET_NOT_EXIST = 1039,
    MPI_RET_NO_USABLE_PATH = 1042,
    MPI_RET_NO_SUCH_RECORD = 1043,
    MPI_RET_NOT_PRESENT = 1045,
    MPI_RET_VLUN_NOT_ACTIVE = 1046,
    MPI_RET_WRONG_STATE = 1047,
    MPI_RET_MISMATCH = 1047,         /* a value read differs from the one expected */
    MPI_RET_NOTHING_DONE = 1052,
    MPI_RET_NOT_TAKEN_OVER = 1055,   /* a supported device the driver does not hold */
    MPI_RET_NOT_FOUND = 1056,
    MPI_RET_ARRAY_NOT_EXIST = 1057,
    MPI_RET_NOT_SUPPORT = 1058,      /* not of the kind looked for */
    MPI_RET_PHYPATH_IN_USE = 1059,
    MPI_RET_PHYPATH_NOT_FAULTY = 1060,
    MPI_RET_ALREADY_EXIST = 1061,
    MPI_RET_NOT_TW_VLUN = 1063,      /* the vlun of a TwinSite item is not a TwinSite pair */
    MPI_RET_OPEN_FAIL = 1065,        /* a file or device cannot be opened */
    MPI_RET_PARTIAL_FAIL = 1066,
    MPI_RET_UNSUPPORTED_TYPE = 1067,
    MPI_RET_NO_RESOURCE = 1068,
    MPI_RET_NO_PERMISSION = 1069,    /* a change asked by a caller other than root */
} MPI_RESULT_E;

#endif
