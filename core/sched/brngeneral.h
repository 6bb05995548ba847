// xBrnGeneral: the core library's general exception, which reports itself with its message.
#pragma once

#include <cstdint>

#include "framework/exception.h"

class xBrnGeneral : public xGeneral {
public:
    explicit xBrnGeneral(uint16_t messageId, uint16_t secondValue = 0);
    ~xBrnGeneral() override;
    const cExceptionType* Type() const override;
    static const cExceptionType* TypeRecord();

    // Shows the message box of the message id; the pressed button is not used.
    virtual void Report() const;

    uint16_t MessageId() const { return messageId_; }
    uint16_t SecondValue() const { return secondValue_; }

private:
    uint16_t messageId_;
    uint16_t secondValue_;
};

// Four further types below xBrnGeneral, registered for the client; nothing throws them.
#define DECLARE_BRN_EXCEPTION(Name)                                                                \
    class Name : public xBrnGeneral {                                                              \
    public:                                                                                        \
        using xBrnGeneral::xBrnGeneral;                                                            \
        const cExceptionType* Type() const override;                                               \
        static const cExceptionType* TypeRecord();                                                 \
    };

DECLARE_BRN_EXCEPTION(xBrnReserved1)
DECLARE_BRN_EXCEPTION(xBrnReserved2)
DECLARE_BRN_EXCEPTION(xBrnReserved3)
DECLARE_BRN_EXCEPTION(xBrnReserved4)

#undef DECLARE_BRN_EXCEPTION

// Message ids of the slot set's failures.
inline constexpr uint16_t kMsgSlotsExhausted = 13288;
inline constexpr uint16_t kMsgSlotNotFilled = 13289;
inline constexpr uint16_t kMsgSlotNotReserved = 13290;
