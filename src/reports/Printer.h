#pragma once

#include <string>

namespace corvane::reports {

// The printer as the grid printing uses it: page coordinates in twips, an origin, a current
// position and the few drawing operations of one page. Implemented by the system's printer, a
// PDF file and, in tests, a recording.
class Printer {
public:
    virtual ~Printer() = default;

    // The size of one device pixel in twips (1440 / dots per inch), across and down.
    virtual double pixelWidthTwips() const = 0;
    virtual double pixelHeightTwips() const = 0;
    // The coordinates the left and top edges of the printable area are given.
    virtual void setOrigin(float left, float top) = 0;
    virtual void setCurrentX(float x) = 0;
    virtual void setCurrentY(float y) = 0;
    virtual float currentX() const = 0;
    virtual float currentY() const = 0;
    // Prints a UTF-8 text with its top left at the current position, not clipped, then moves
    // to the start of the next line.
    virtual void printLine(const std::string& text) = 0;
    virtual void setFontSize(double points) = 0;
    // A rectangle outline from the current position with the given extent.
    virtual void box(float width, float height) = 0;
    // A line from (x, y) with the given extent.
    virtual void line(float x, float y, float width, float height) = 0;
    // Ends the document: the page goes to the printer. False when the printer failed.
    virtual bool endDoc() = 0;
    // What went wrong when the printer failed, for the message that says so.
    virtual std::string failure() const { return {}; }
};

} // namespace corvane::reports
