// Table rows of the date functions; their work is the dates module's.
#include "builtins/registry.hpp"
#include "value/dates.hpp"

namespace kolm {
namespace {

Result<Value> fn_now(const CallContext&) { return current_datetime(); }

// Shift is the day offset handed to current_date, one instantiation per row: 0 for "today", 1 for
// "tomorrow", -1 for "yesterday".
template <int Shift>
Result<Value> fn_today(const CallContext&) {
  return current_date(Shift);
}

// All six unit rows share this handler; period_function gets the called name (say "days") to
// choose the unit, plus the one evaluated argument.
Result<Value> fn_period_unit(const CallContext& ctx) {
  Value n = KOLM_TRY(evaluate_arg(ctx, 0));
  return period_function(ctx.name, n);
}

// Time is false for the "period" row and true for the "duration" row; it is passed on to
// period_from_object.
template <bool Time>
Result<Value> fn_period_object(const CallContext& ctx) {
  Value object = KOLM_TRY(evaluate_arg(ctx, 0));
  return period_from_object(object, Time);
}

Result<Value> fn_temporal(const CallContext& ctx) {
  Value object = KOLM_TRY(evaluate_arg(ctx, 0));
  // The called name ("date", "localTime", ...) tells temporal_from_object which kind of value to
  // build.
  return temporal_from_object(ctx.name, object);
}

Result<Value> fn_at_beginning_of(const CallContext& ctx) {
  Value v = KOLM_TRY(evaluate_arg(ctx, 0));
  // The unit is the called name minus this prefix: "atBeginningOfWeek" gives "Week". This depends
  // on every row mapped here carrying the prefix.
  constexpr std::string_view kPrefix = "atBeginningOf";
  return at_beginning_of(v, ctx.name.substr(kPrefix.size()));
}

// Each row is the name, the least and the most argument counts, and the handler; every row here
// takes a fixed count.
constexpr BuiltinEntry kDates[] = {
    {"now", 0, 0, fn_now},
    {"today", 0, 0, fn_today<0>},
    {"tomorrow", 0, 0, fn_today<1>},
    {"yesterday", 0, 0, fn_today<-1>},
    {"years", 1, 1, fn_period_unit},
    {"months", 1, 1, fn_period_unit},
    {"days", 1, 1, fn_period_unit},
    {"hours", 1, 1, fn_period_unit},
    {"minutes", 1, 1, fn_period_unit},
    {"seconds", 1, 1, fn_period_unit},
    {"period", 1, 1, fn_period_object<false>},
    {"duration", 1, 1, fn_period_object<true>},
    {"date", 1, 1, fn_temporal},
    {"time", 1, 1, fn_temporal},
    {"localTime", 1, 1, fn_temporal},
    {"dateTime", 1, 1, fn_temporal},
    {"localDateTime", 1, 1, fn_temporal},
    {"daysBetween", 2, 2, two<days_between>},
    {"between", 2, 2, two<between>},
    {"isLeapYear", 1, 1, one<is_leap_year_value>},
    {"atBeginningOfDay", 1, 1, fn_at_beginning_of},
    {"atBeginningOfHour", 1, 1, fn_at_beginning_of},
    {"atBeginningOfWeek", 1, 1, fn_at_beginning_of},
    {"atBeginningOfMonth", 1, 1, fn_at_beginning_of},
    {"atBeginningOfYear", 1, 1, fn_at_beginning_of},
};

}  // namespace

// A span over the static table, which lives as long as the program.
std::span<const BuiltinEntry> date_builtins() { return kDates; }

}  // namespace kolm
