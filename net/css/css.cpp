#include "net/css/css.h"

#include "core/module/dynamicdll.h"

DEFINE_CLASS_IDENTITY(yCSS, cObject)

yCSS::yCSS(uint16_t usesWinsock, yDynamicDLL* stackLibrary)
    : usesWinsock_(usesWinsock ? 1 : 0), stackLibrary_(stackLibrary) {}

yCSS::~yCSS() {
    delete stackLibrary_;
}
