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

int math_abs(lua_State *L) {
  lua_pushnumber(L, std::fabs(luaL_check_number(L, 1)));
  return 1;
}

int math_sin(lua_State *L) {
  lua_pushnumber(L, std::sin(to_rad(luaL_check_number(L, 1))));
  return 1;
}

int math_cos(lua_State *L) {
  lua_pushnumber(L, std::cos(to_rad(luaL_check_number(L, 1))));
  return 1;
}

int math_tan(lua_State *L) {
  lua_pushnumber(L, std::tan(to_rad(luaL_check_number(L, 1))));
  return 1;
}

int math_asin(lua_State *L) {
  lua_pushnumber(L, from_rad(std::asin(luaL_check_number(L, 1))));
  return 1;
}

int math_acos(lua_State *L) {
  lua_pushnumber(L, from_rad(std::acos(luaL_check_number(L, 1))));
  return 1;
}

int math_atan(lua_State *L) {
  lua_pushnumber(L, from_rad(std::atan(luaL_check_number(L, 1))));
  return 1;
}

int math_atan2(lua_State *L) {
  double y = luaL_check_number(L, 1);
  double x = luaL_check_number(L, 2);
  lua_pushnumber(L, from_rad(std::atan2(y, x)));
  return 1;
}

int math_ceil(lua_State *L) {
  lua_pushnumber(L, std::ceil(luaL_check_number(L, 1)));
  return 1;
}

int math_floor(lua_State *L) {
  lua_pushnumber(L, std::floor(luaL_check_number(L, 1)));
  return 1;
}

int math_mod(lua_State *L) {
  double a = luaL_check_number(L, 1);
  double b = luaL_check_number(L, 2);
  lua_pushnumber(L, std::fmod(a, b));
  return 1;
}

int math_sqrt(lua_State *L) {
  lua_pushnumber(L, std::sqrt(luaL_check_number(L, 1)));
  return 1;
}

int math_pow(lua_State *L) {
  double a = luaL_check_number(L, 1);
  double b = luaL_check_number(L, 2);
  lua_pushnumber(L, std::pow(a, b));
  return 1;
}

int math_log(lua_State *L) {
  lua_pushnumber(L, std::log(luaL_check_number(L, 1)));
  return 1;
}

int math_log10(lua_State *L) {
  lua_pushnumber(L, std::log10(luaL_check_number(L, 1)));
  return 1;
}

int math_exp(lua_State *L) {
  lua_pushnumber(L, std::exp(luaL_check_number(L, 1)));
  return 1;
}

int math_deg(lua_State *L) {
  lua_pushnumber(L, from_rad(luaL_check_number(L, 1)));
  return 1;
}

int math_rad(lua_State *L) {
  lua_pushnumber(L, to_rad(luaL_check_number(L, 1)));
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

int math_min(lua_State *L) {
  int n = lua_gettop(L);
  double best = luaL_check_number(L, 1);
  for (int i = 2; i <= n; i++) {
    double d = luaL_check_number(L, i);
    if (d < best) best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

int math_max(lua_State *L) {
  int n = lua_gettop(L);
  double best = luaL_check_number(L, 1);
  for (int i = 2; i <= n; i++) {
    double d = luaL_check_number(L, i);
    if (d > best) best = d;
  }
  lua_pushnumber(L, best);
  return 1;
}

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
    {"abs", math_abs},     {"sin", math_sin},       {"cos", math_cos},
    {"tan", math_tan},     {"asin", math_asin},     {"acos", math_acos},
    {"atan", math_atan},   {"atan2", math_atan2},   {"ceil", math_ceil},
    {"floor", math_floor}, {"mod", math_mod},       {"frexp", math_frexp},
    {"ldexp", math_ldexp}, {"sqrt", math_sqrt},     {"min", math_min},
    {"max", math_max},     {"log", math_log},       {"log10", math_log10},
    {"exp", math_exp},     {"deg", math_deg},       {"rad", math_rad},
    {"random", math_random}, {"randomseed", math_randomseed},
};

}  // namespace

void lua_mathlibopen(lua_State *L) {
  luaL_openl(L, mathlib);
  lua_pushnumber(L, kPi);
  lua_setglobal(L, "PI");
  lua_pushcfunction(L, math_pow);
  lua_settagmethod(L, LUA_TNUMBER, "pow");
}
