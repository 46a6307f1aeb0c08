/*
 * Maths library. Angles are in degrees: sin, cos and tan take degrees and the
 * inverse functions return degrees. The `^' operator has no meaning of its own
 * in the language; this library gives it one as the "pow" tag method of numbers.
 */
#include <cmath>
#include <cstdlib>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180.0;

double to_rad(double deg) { return deg * kRadiansPerDegree; }
double from_rad(double rad) { return rad / kRadiansPerDegree; }

double sin_deg(double deg) { return std::sin(to_rad(deg)); }
double cos_deg(double deg) { return std::cos(to_rad(deg)); }
double tan_deg(double deg) { return std::tan(to_rad(deg)); }
double asin_deg(double x) { return from_rad(std::asin(x)); }
double acos_deg(double x) { return from_rad(std::acos(x)); }
double atan_deg(double x) { return from_rad(std::atan(x)); }
double atan2_deg(double y, double x) { return from_rad(std::atan2(y, x)); }

// The library functions that take one number, or two, and answer one.
template <double (*F)(double)>
int unary(lua_State *L) {
  lua_pushnumber(L, F(luaL_check_number(L, 1)));
  return 1;
}

template <double (*F)(double, double)>
int binary(lua_State *L) {
  double a = luaL_check_number(L, 1);
  double b = luaL_check_number(L, 2);
  lua_pushnumber(L, F(a, b));
  return 1;
}

int math_frexp(lua_State *L) {
  int e;
  lua_pushnumber(L, std::frexp(luaL_check_number(L, 1), &e));
  lua_pushnumber(L, e);
  return 2;
}

int math_ldexp(lua_State *L) {
  double m = luaL_check_number(L, 1);
  int e = luaL_check_int(L, 2);
  lua_pushnumber(L, std::ldexp(m, e));
  return 1;
}

// The least or the greatest of the arguments, which must all be numbers.
int extreme(lua_State *L, bool least) {
  int n = lua_gettop(L);
  double best = luaL_check_number(L, 1);
  for (int i = 2; i <= n; i++) {
    double d = luaL_check_number(L, i);
    if (least ? d < best : d > best) best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

int math_min(lua_State *L) { return extreme(L, true); }
int math_max(lua_State *L) { return extreme(L, false); }

int math_random(lua_State *L) {
  // r in [0, 1): the modulo keeps RAND_MAX itself out
  double r = static_cast<double>(rand() % RAND_MAX) / static_cast<double>(RAND_MAX);
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      int u = luaL_check_int(L, 1);
      luaL_arg_check(L, 1 <= u, 1, "interval is empty");
      lua_pushnumber(L, static_cast<int>(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_check_int(L, 1);
      int u = luaL_check_int(L, 2);
      luaL_arg_check(L, l <= u, 2, "interval is empty");
      lua_pushnumber(L, static_cast<int>(r * (static_cast<double>(u) - l + 1)) + l);
      break;
    }
    default:
      lua_error(L, "wrong number of arguments");
  }
  return 1;
}

int math_randomseed(lua_State *L) {
  srand(static_cast<unsigned int>(luaL_check_int(L, 1)));
  return 0;
}

const luaL_reg mathlib[] = {
    {"abs", unary<std::fabs>},
    {"sin", unary<sin_deg>},
    {"cos", unary<cos_deg>},
    {"tan", unary<tan_deg>},
    {"asin", unary<asin_deg>},
    {"acos", unary<acos_deg>},
    {"atan", unary<atan_deg>},
    {"atan2", binary<atan2_deg>},
    {"ceil", unary<std::ceil>},
    {"floor", unary<std::floor>},
    {"mod", binary<std::fmod>},
    {"frexp", math_frexp},
    {"ldexp", math_ldexp},
    {"sqrt", unary<std::sqrt>},
    {"min", math_min},
    {"max", math_max},
    {"log", unary<std::log>},
    {"log10", unary<std::log10>},
    {"exp", unary<std::exp>},
    {"deg", unary<from_rad>},
    {"rad", unary<to_rad>},
    {"random", math_random},
    {"randomseed", math_randomseed},
};

}  // namespace

void lua_mathlibopen(lua_State *L) {
  luaL_openl(L, mathlib);
  lua_pushnumber(L, kPi);
  lua_setglobal(L, "PI");
  lua_pushcfunction(L, binary<std::pow>);
  lua_settagmethod(L, LUA_TNUMBER, "pow");
}
