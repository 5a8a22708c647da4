/*
 * Paints a simple synthetic picture from a text prompt and edits existing images with the same
 * tools. MakeScene reads colour and shape words from the prompt and negative prompt, then fills
 * the gaps from a generator seeded by the numeric seed and a hash of the prompt, so identical
 * inputs always give identical pictures. PaintGeneration renders that scene per pixel as a
 * gradient ground, a soft shadow and one shaded object whose edge comes from a signed-distance
 * function. RemixGeneration blends a fresh painting over a source image,
 * RemoveGenerationBackground fades out pixels close to the border's median colour, and
 * SizeForAspectRatio turns an "a:b" text into pixel dimensions.
 */
#include "GenerationPainter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace QelService {
namespace {

struct Rgb {
  double r, g, b;
};

struct NamedColour {
  std::string_view name;
  Rgb colour;
};

// Looked up by exact lower-case word, first match first. Random picks use only the first
// kPickableColours entries, so gray and cyan are chosen only when named.
constexpr std::array kColours{
    NamedColour{"red", {220, 40, 40}},     NamedColour{"green", {40, 170, 70}},   NamedColour{"blue", {40, 90, 220}},
    NamedColour{"yellow", {240, 210, 40}}, NamedColour{"purple", {140, 60, 190}}, NamedColour{"orange", {245, 140, 30}},
    NamedColour{"white", {245, 245, 245}}, NamedColour{"black", {25, 25, 25}},    NamedColour{"pink", {240, 120, 170}},
    NamedColour{"brown", {130, 80, 40}},   NamedColour{"grey", {128, 128, 128}},  NamedColour{"gray", {128, 128, 128}},
    NamedColour{"cyan", {40, 200, 210}},
};
// The colours a seed may pick (the spellings above without their twins).
constexpr size_t kPickableColours = 11;

enum class Shape { Circle, Square, Triangle };

struct ShapeWord {
  std::string_view word;
  Shape shape;
};

// Several words map to each shape. MakeScene keeps the first shape word found in the prompt.
constexpr std::array kShapeWords{
    ShapeWord{"circle", Shape::Circle}, ShapeWord{"ball", Shape::Circle},       ShapeWord{"sun", Shape::Circle},
    ShapeWord{"moon", Shape::Circle},   ShapeWord{"planet", Shape::Circle},     ShapeWord{"apple", Shape::Circle},
    ShapeWord{"square", Shape::Square}, ShapeWord{"box", Shape::Square},        ShapeWord{"house", Shape::Square},
    ShapeWord{"cube", Shape::Square},   ShapeWord{"building", Shape::Square},   ShapeWord{"triangle", Shape::Triangle},
    ShapeWord{"tree", Shape::Triangle}, ShapeWord{"mountain", Shape::Triangle}, ShapeWord{"pyramid", Shape::Triangle},
};

// splitmix64: small, fast and the same everywhere.
class Random {
 public:
  // The same starting state always yields the same sequence, which keeps a seed's picture
  // reproducible.
  explicit Random(uint64_t state) noexcept : m_state(state) {}
  uint64_t Next() noexcept {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits scaled by 2^-53 give a fraction in [0, 1), so the result lies in [lo, hi).
  double Uniform(double lo, double hi) noexcept {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
  }
  // n must be nonzero. Each call site passes a constant or a size checked to be non-empty.
  size_t Below(size_t n) noexcept { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t m_state;
};

// 64-bit FNV-1a over the raw bytes, using the standard offset basis and prime. It only has to
// spread different prompts over different generator states.
uint64_t Fnv1a(std::string_view text) noexcept {
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

// The ASCII words of a text, lower-cased, in order.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Only ASCII letters build words. Digits, punctuation and non-ASCII bytes all split, so
    // "Red-apple2" gives "red" and "apple".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

const NamedColour* FindColour(std::string_view word) noexcept {
  for (const NamedColour& named : kColours) {
    if (named.name == word) return &named;
  }
  return nullptr;
}

// Exact comparison is enough because every compared value is copied from kColours.
bool SameColour(const Rgb& a, const Rgb& b) noexcept { return a.r == b.r && a.g == b.g && a.b == b.b; }

// cx, cy and radius are in pixels. object is the shape's colour and background the ground's.
struct Scene {
  Rgb object;
  Rgb background;
  Shape shape;
  double cx, cy, radius;
};

// Draws from the pickable colours not named in avoid. Example: avoiding red and blue leaves 9
// candidates.
Rgb PickColour(Random& random, const std::vector<Rgb>& avoid) {
  std::vector<Rgb> allowed;
  for (size_t i = 0; i < kPickableColours; ++i) {
    const Rgb& c = kColours[i].colour;
    if (std::none_of(avoid.begin(), avoid.end(), [&](const Rgb& a) { return SameColour(a, c); })) {
      allowed.push_back(c);
    }
  }
  // When every candidate is avoided, the avoid list is ignored rather than failing.
  if (allowed.empty()) return kColours[random.Below(kPickableColours)].colour;
  return allowed[random.Below(allowed.size())];
}

Scene MakeScene(const GenerationPrompt& prompt, int width, int height) {
  // Mixing the prompt's hash into the seed makes one seed give different pictures for different
  // prompts.
  Random random(prompt.seed ^ Fnv1a(prompt.prompt));
  std::vector<Rgb> wanted;
  std::vector<Rgb> avoid;
  std::optional<Shape> shape;
  for (const std::string& word : Words(prompt.prompt)) {
    if (const NamedColour* named = FindColour(word)) wanted.push_back(named->colour);
    for (const ShapeWord& s : kShapeWords) {
      // Only the first shape word counts; later ones are still compared but never replace it.
      if (!shape && s.word == word) shape = s.shape;
    }
  }
  for (const std::string& word : Words(prompt.negativePrompt)) {
    if (const NamedColour* named = FindColour(word)) avoid.push_back(named->colour);
  }
  Scene scene{};
  // The first named colour is the object and the second the background. Random draws happen only
  // for missing ones, so adding a colour word shifts every later draw, including position and
  // size.
  scene.object = wanted.size() > 0 ? wanted[0] : PickColour(random, avoid);
  // Adding the object's colour keeps a randomly picked background from matching it. Two named
  // colours are used as given, even when equal.
  avoid.push_back(scene.object);
  scene.background = wanted.size() > 1 ? wanted[1] : PickColour(random, avoid);
  // Below(3) maps onto the enum's declaration order Circle, Square, Triangle.
  scene.shape = shape ? *shape : static_cast<Shape>(random.Below(3));
  // The radius scales with the shorter side. Example: 1024 × 576 gives a radius between 115.2 and
  // 172.8 pixels.
  const double small = std::min(width, height);
  scene.cx = width * random.Uniform(0.38, 0.62);
  scene.cy = height * random.Uniform(0.40, 0.55);
  scene.radius = small * random.Uniform(0.20, 0.30);
  return scene;
}

double Clamp01(double v) noexcept { return std::clamp(v, 0.0, 1.0); }

// hi must differ from lo. The result rises smoothly from 0 at lo to 1 at hi; for example v midway
// gives t = 0.5 and a result of 0.5.
double SmoothStep(double lo, double hi, double v) noexcept {
  const double t = Clamp01((v - lo) / (hi - lo));
  return t * t * (3.0 - 2.0 * t);
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) noexcept {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

double Dot(double ax, double ay, double bx, double by) noexcept { return ax * bx + ay * by; }

// Signed distance to the triangle p0 p1 p2: negative inside.
double TriangleDistance(double px, double py, const std::array<double, 6>& t) noexcept {
  // The e vectors are the edges p0→p1, p1→p2 and p2→p0, and the v vectors run from each vertex to
  // the point.
  const double e0x = t[2] - t[0], e0y = t[3] - t[1];
  const double e1x = t[4] - t[2], e1y = t[5] - t[3];
  const double e2x = t[0] - t[4], e2y = t[1] - t[5];
  const double v0x = px - t[0], v0y = py - t[1];
  const double v1x = px - t[2], v1y = py - t[3];
  const double v2x = px - t[4], v2y = py - t[5];
  // Each h is the projection of the point onto its edge, clamped to the segment, so q is the
  // offset to the nearest point on that edge.
  const double h0 = Clamp01(Dot(v0x, v0y, e0x, e0y) / Dot(e0x, e0y, e0x, e0y));
  const double h1 = Clamp01(Dot(v1x, v1y, e1x, e1y) / Dot(e1x, e1y, e1x, e1y));
  const double h2 = Clamp01(Dot(v2x, v2y, e2x, e2y) / Dot(e2x, e2y, e2x, e2y));
  const double q0x = v0x - e0x * h0, q0y = v0y - e0y * h0;
  const double q1x = v1x - e1x * h1, q1y = v1y - e1y * h1;
  const double q2x = v2x - e2x * h2, q2y = v2y - e2y * h2;
  // The sign of the winding lets the cross products below mean "inside" for both clockwise and
  // counter-clockwise vertex orders.
  const double s = (e0x * e2y - e0y * e2x) < 0 ? -1.0 : 1.0;
  const double d = std::min({Dot(q0x, q0y, q0x, q0y), Dot(q1x, q1y, q1x, q1y), Dot(q2x, q2y, q2x, q2y)});
  const double w = std::min({s * (v0x * e0y - v0y * e0x), s * (v1x * e1y - v1y * e1x), s * (v2x * e2y - v2y * e2x)});
  // w > 0 only when the point lies on the inner side of all three edges. The magnitude is the
  // distance to the nearest edge, sqrt of the smallest squared offset.
  return w > 0 ? -std::sqrt(d) : std::sqrt(d);
}

// Signed distance in pixels from the point to the object's outline: negative inside, zero on the
// edge, positive outside.
double ObjectDistance(const Scene& scene, double px, double py) noexcept {
  const double dx = px - scene.cx;
  const double dy = py - scene.cy;
  const double r = scene.radius;
  switch (scene.shape) {
    case Shape::Circle:
      return std::sqrt(dx * dx + dy * dy) - r;
    case Shape::Square: {
      // A square of half-size r whose corners are rounded with radius 0.15r. The box is shrunk by
      // the corner and the corner subtracted back, so the flat sides still sit at distance r.
      const double corner = r * 0.15;
      const double qx = std::abs(dx) - (r - corner);
      const double qy = std::abs(dy) - (r - corner);
      const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
      return outside + std::min(std::max(qx, qy), 0.0) - corner;
    }
    case Shape::Triangle:
      // An apex at r above the centre and a base 0.8r below it, spanning 2r across.
      return TriangleDistance(
          px, py, {scene.cx, scene.cy - r, scene.cx + r, scene.cy + r * 0.8, scene.cx - r, scene.cy + r * 0.8});
  }
  // Reached only for a Shape value not listed above. Distance 1 gives zero coverage, so nothing is
  // drawn.
  return 1.0;
}

uint8_t ToByte(double v) noexcept { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

// Reads "a:b" as two decimal numbers, either of which may be fractional. Anything unparsable,
// non-positive or more extreme than 16:1 falls back to a square. The long side is at least 1.
GenerationSize SizeForAspectRatio(std::string_view ratio, int longSide) noexcept {
  longSide = std::max(longSide, 1);
  double across = 1;
  double down = 1;
  const size_t colon = ratio.find(':');
  if (colon != std::string_view::npos) {
    double a = 0;
    double b = 0;
    const std::string_view left = ratio.substr(0, colon);
    const std::string_view right = ratio.substr(colon + 1);
    const auto ra = std::from_chars(left.data(), left.data() + left.size(), a);
    const auto rb = std::from_chars(right.data(), right.data() + right.size(), b);
    const bool whole = ra.ec == std::errc() && ra.ptr == left.data() + left.size() && rb.ec == std::errc() &&
                       rb.ptr == right.data() + right.size();
    // Both halves must be consumed entirely, so "16:9px" or "16:" is rejected.
    if (whole && std::isfinite(a) && std::isfinite(b) && a > 0 && b > 0 && a / b <= 16 && b / a <= 16) {
      across = a;
      down = b;
    }
  }
  GenerationSize size;
  if (across >= down) {
    size.width = longSide;
    // Example: "16:9" with longSide 1024 gives 1024 × round(576.0) = 576. A short side that would
    // round to 0 becomes 1.
    size.height = std::max(1, static_cast<int>(std::lround(longSide * down / across)));
  } else {
    size.height = longSide;
    size.width = std::max(1, static_cast<int>(std::lround(longSide * across / down)));
  }
  return size;
}

// Renders MakeScene's scene into a new opaque image, sampling each pixel at its centre.
std::optional<GenerationImage> PaintGeneration(const GenerationPrompt& prompt, int width, int height) {
  std::optional<GenerationImage> image = GenerationImage::Make(width, height);
  if (!image) return std::nullopt;
  const Scene scene = MakeScene(prompt, width, height);
  const Rgb white{255, 255, 255};
  const Rgb black{0, 0, 0};
  // The ground runs from 12% toward white at the top row to 12% toward black at the bottom; a
  // single row uses the top colour.
  const Rgb top = Mix(scene.background, white, 0.12);
  const Rgb bottom = Mix(scene.background, black, 0.12);
  const double shadowX = scene.cx;
  const double shadowY = scene.cy + scene.radius * 1.05;
  const double lightX = scene.cx - scene.radius * 0.4;
  const double lightY = scene.cy - scene.radius * 0.4;
  for (int y = 0; y < height; ++y) {
    const Rgb ground = Mix(top, bottom, height > 1 ? static_cast<double>(y) / (height - 1) : 0.0);
    for (int x = 0; x < width; ++x) {
      const double px = x + 0.5;
      const double py = y + 0.5;
      // A soft shadow on the ground under the object.
      const double sx = (px - shadowX) / (scene.radius * 0.9);
      const double sy = (py - shadowY) / (scene.radius * 0.22);
      // The shadow is an ellipse 0.9r wide and 0.22r tall just below the object. Normalised
      // distances up to 0.6 darken by the full 35%, fading to none at 1.0.
      const double shadow = 0.35 * (1.0 - SmoothStep(0.6, 1.0, std::sqrt(sx * sx + sy * sy)));
      Rgb colour = Mix(ground, black, shadow);
      // The object, lit from the top left, with an antialiased edge.
      const double coverage = Clamp01(0.5 - ObjectDistance(scene, px, py));
      if (coverage > 0) {
        const double light = std::hypot(px - lightX, py - lightY) / (2.0 * scene.radius);
        // light is the distance from a point up-left of the centre, in diameters. At that point
        // shade is 1.2, a 20% mix toward white; one diameter away it is 0.65, darkening the object
        // to 65%.
        const double shade = std::clamp(1.2 - 0.55 * light, 0.55, 1.2);
        const Rgb lit = shade > 1.0 ? Mix(scene.object, white, shade - 1.0) : Mix(black, scene.object, shade);
        colour = Mix(colour, lit, coverage);
      }
      uint8_t* p = image->At(x, y);
      p[0] = ToByte(colour.r);
      p[1] = ToByte(colour.g);
      p[2] = ToByte(colour.b);
      p[3] = 255;
    }
  }
  return image;
}

// Paints a new picture at the source's size, then blends it over the source per colour channel.
// The source's rgba must hold width * height * 4 bytes, as Make guarantees.
std::optional<GenerationImage> RemixGeneration(const GenerationImage& source, const GenerationPrompt& prompt,
                                               double strength) {
  std::optional<GenerationImage> variation = PaintGeneration(prompt, source.width, source.height);
  if (!variation) return std::nullopt;
  // 0 keeps the source, 1 gives the new painting. Non-finite strengths fall back to 0.5 and others
  // are clamped, so 1.7 acts as 1.
  const double s = std::isfinite(strength) ? Clamp01(strength) : 0.5;
  for (size_t i = 0; i < variation->rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      const double from = source.rgba[i + c];
      variation->rgba[i + c] = ToByte(from + (variation->rgba[i + c] - from) * s);
    }
    // Alpha always comes from the source, so transparency survives a remix.
    variation->rgba[i + 3] = source.rgba[i + 3];
  }
  return variation;
}

// Returns a copy whose alpha fades where colours are close to the estimated background. An image
// with a non-positive side comes back unchanged.
GenerationImage RemoveGenerationBackground(const GenerationImage& source) {
  GenerationImage result = source;
  if (source.width <= 0 || source.height <= 0) return result;
  // The border ring's median colour stands for the background.
  const int ring = std::max(1, std::min(source.width, source.height) / 32);
  std::array<std::array<uint64_t, 256>, 3> histogram{};
  uint64_t count = 0;
  for (int y = 0; y < source.height; ++y) {
    const bool edgeRow = y < ring || y >= source.height - ring;
    for (int x = 0; x < source.width; ++x) {
      if (!edgeRow && x >= ring && x < source.width - ring) {
        // Interior rows jump straight to the right-hand ring. The loop's ++x then lands on width −
        // ring, the first column of that ring.
        x = source.width - ring - 1;
        continue;
      }
      const uint8_t* p = source.At(x, y);
      for (size_t c = 0; c < 3; ++c) ++histogram[c][p[c]];
      ++count;
    }
  }
  std::array<int, 3> background{};
  for (size_t c = 0; c < 3; ++c) {
    uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += histogram[c][static_cast<size_t>(v)];
      // Each channel's median is found separately: the first value at which at least half the
      // samples have been counted. count is never zero, because row 0 is always sampled.
      if (2 * seen >= count) {
        background[c] = v;
        break;
      }
    }
  }
  for (size_t i = 0; i < result.rgba.size(); i += 4) {
    int distance = 0;
    // Distance is the largest single-channel difference, so a pixel differing strongly in one
    // channel counts as far away.
    for (size_t c = 0; c < 3; ++c) distance = std::max(distance, std::abs(result.rgba[i + c] - background[c]));
    // Distances up to 40 become fully transparent, 90 and above keep their alpha, and 65 halves
    // it. Existing alpha is multiplied, never raised.
    const double keep = SmoothStep(40.0, 90.0, distance);
    result.rgba[i + 3] = ToByte(result.rgba[i + 3] * keep);
  }
  return result;
}

}  // namespace QelService
