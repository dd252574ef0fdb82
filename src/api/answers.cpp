#include "api/answers.h"

#include "api/api_errors.h"
#include "kernel/app_codes.h"

int PutAnswerError(int answer) {
    switch (answer) {
        case kAnsPutOk: return 0;
        case kAnsQueUnknown: return kZorErrQueName;
        case kAnsPriorUnknown: return kZorErrPriorNo;
        case kAnsSndQNoDes: return kZorErrSndQDes;
        case kAnsSndQNoUnits: return kZorErrSndQUnits;
        case kAnsRcvQNoDes: return kZorErrRcvQDes;
        case kAnsRcvQNoUnits: return kZorErrRcvQUnits;
        default: return kZorErrKernel;
    }
}

int GetAnswerError(int answer) {
    switch (answer) {
        case kAnsGetOk: return -1;
        case kAnsGetNoMsg: return kZorErrNoMsg;
        case kAnsQueUnknown: return kZorErrQueName;
        case kAnsRcvBufShort: return kZorErrRcvBuf;
        // An answer that is not a delivery names no RcvBuf chain: its buffer
        // words are the request's SndBuf chain and must not be read as one.
        default: return kZorErrKernel;
    }
}

int DelAnswerError(int answer) {
    switch (answer) {
        case kAnsDelOk: return 0;
        case kAnsDelNoMsg: return kZorErrNoMsg;
        case kAnsQueUnknown: return kZorErrQueName;
        case kAnsPriorUnknown: return kZorErrPriorNo;
        default: return kZorErrSystem;
    }
}
