/*
 * Paints the state icons as pixels, looked up by icon name. The name is matched against what
 * MenuModel gives for each pairing of health and pause; the match picks a painter, a function from
 * a point to a colour, and that painter is sampled once per size. Shapes are laid out in a unit
 * square, so one painter serves all sizes. Painters return pointers to the constants below, so
 * nobody owns or frees a colour.
 */
#include "statusmenu/StateIcon.hpp"

#include <algorithm>
#include <functional>

#include "menu/MenuModel.hpp"

namespace tolvar {

namespace {

struct Colour {
    double r, g, b;  // 0 to 1
};

constexpr Colour green{0.18, 0.63, 0.27};
constexpr Colour amber{0.96, 0.65, 0.08};
constexpr Colour red{0.85, 0.19, 0.15};
constexpr Colour grey{0.50, 0.53, 0.57};
constexpr Colour white{1, 1, 1};
constexpr Colour ink{0.16, 0.11, 0.0};

// Shapes in a unit square, y downwards; distances compared squared (the helper links no maths library).
double squared(double x, double y) { return x * x + y * y; }
bool inDisc(double x, double y, double cx, double cy, double radius) {
    return squared(x - cx, y - cy) <= radius * radius;
}
bool onSegment(double x, double y, double ax, double ay, double bx, double by, double half) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / squared(dx, dy), 0.0, 1.0);
    return squared(x - (ax + t * dx), y - (ay + t * dy)) <= half * half;
}
bool inTriangle(double x, double y) {
    // Apex at the top, base at the bottom.
    const double ax = 0.5, ay = 0.06, bx = 0.97, by = 0.92, cx = 0.03, cy = 0.92;
    // The sign tells on which side of the line from p to q the point lies. Inside, all three
    // agree; accepting either sign makes the order of the corners irrelevant, and a zero, on an
    // edge, counts as inside.
    auto side = [&](double px, double py, double qx, double qy) { return (qx - px) * (y - py) - (qy - py) * (x - px); };
    double d1 = side(ax, ay, bx, by), d2 = side(bx, by, cx, cy), d3 = side(cx, cy, ax, ay);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The colour at a point, or none (transparent).
using Painter = std::function<const Colour*(double x, double y)>;

// A pause wins over health: all three states then get the same grey disc with two bars.
Painter painterFor(Status::Health health, bool paused) {
    if (paused)
        return [](double x, double y) -> const Colour* {
            if (!inDisc(x, y, 0.5, 0.5, 0.47)) return nullptr;
            bool bar = y >= 0.28 && y <= 0.72 && ((x >= 0.32 && x <= 0.44) || (x >= 0.56 && x <= 0.68));
            return bar ? &white : &grey;
        };
    switch (health) {
        case Status::Health::good:
            return [](double x, double y) -> const Colour* {
                if (!inDisc(x, y, 0.5, 0.5, 0.47)) return nullptr;
                bool check =
                    onSegment(x, y, 0.27, 0.52, 0.43, 0.68, 0.075) || onSegment(x, y, 0.43, 0.68, 0.74, 0.34, 0.075);
                return check ? &white : &green;
            };
        case Status::Health::warning:
            return [](double x, double y) -> const Colour* {
                if (!inTriangle(x, y)) return nullptr;
                bool mark = onSegment(x, y, 0.5, 0.36, 0.5, 0.62, 0.065) || inDisc(x, y, 0.5, 0.78, 0.07);
                return mark ? &ink : &amber;
            };
        // Leaves the switch for the return below, so every path yields a painter.
        case Status::Health::bad: break;
    }
    return [](double x, double y) -> const Colour* {
        if (!inDisc(x, y, 0.5, 0.5, 0.47)) return nullptr;
        bool cross = onSegment(x, y, 0.32, 0.32, 0.68, 0.68, 0.075) || onSegment(x, y, 0.68, 0.32, 0.32, 0.68, 0.075);
        return cross ? &white : &red;
    };
}

StateIcon draw(const Painter& paint, int size) {
    // Each pixel is the average of a grid of samples, which smooths the edges.
    constexpr int grid = 4;
    StateIcon icon;
    icon.size = size;
    icon.argb.reserve(static_cast<size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, covered = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    // Samples sit at the centres of the grid's cells: at size 16 the first is
                    // 0.125 / 16, about 0.008.
                    double x = (px + (sx + 0.5) / grid) / size, y = (py + (sy + 0.5) / grid) / size;
                    const Colour* c = paint(x, y);
                    if (!c) continue;
                    r += c->r, g += c->g, b += c->b, covered += 1;
                }
            }
            auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
            // Alpha is the covered share: 8 of 16 samples give 128.
            icon.argb.push_back(byte(covered / (grid * grid)));
            // Colours are averaged over the covered samples alone, so an edge pixel fades through
            // alpha without darkening. With none covered, 0 avoids dividing by zero.
            icon.argb.push_back(covered ? byte(r / covered) : 0);
            icon.argb.push_back(covered ? byte(g / covered) : 0);
            icon.argb.push_back(covered ? byte(b / covered) : 0);
        }
    }
    return icon;
}

}  // namespace

std::vector<StateIcon> StateIcon::forName(const std::string& iconName) {
    for (bool paused : {false, true}) {
        for (auto health : {Status::Health::good, Status::Health::warning, Status::Health::bad}) {
            if (MenuModel::iconName(health, paused) != iconName) continue;
            std::vector<StateIcon> out;
            Painter paint = painterFor(health, paused);
            for (int size : sizes) out.push_back(draw(paint, size));
            return out;
        }
    }
    // A name that matches no state gets no icons.
    return {};
}

}  // namespace tolvar
