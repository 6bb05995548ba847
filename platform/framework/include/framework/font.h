// cFont: a font of the platform, with its text measurement.
#pragma once

#include "framework/object.h"
#include "win16/gdi.h"

class cFont : public cObject {
public:
    // height in pixels; width 0 takes the platform's width for that height.
    cFont(int16_t height, int16_t width, const char* face = "System");
    ~cFont() override;
    cFont(const cFont&) = delete;
    cFont& operator=(const cFont&) = delete;
    static const cFont& System();

    HFONT Handle() const { return font_; }
    int16_t Height() const;
    int TextWidth(const char* text) const;
    // The height text takes when laid out at width, with word breaks when wordBreak is set.
    int TextHeight(const char* text, int width, bool wordBreak) const;
    DECLARE_CLASS_IDENTITY()

private:
    explicit cFont(HFONT stock) : font_(stock), owned_(false) {}
    HFONT font_;
    bool owned_ = true;
};
