-- Support script run in every plug-in interpreter before the plug-in.
--
-- It keeps the registries through which a plug-in declares its parameter
-- tables, parameters, inputs, outputs, reports, PDFs, tools, exports and run
-- information, answers the host's queries about them, holds the settings the
-- host passes by name, checks parameter values against their ranges and
-- leaves every script error's message in ps_error for the host to read.
--
-- Lua 4.0 has no local functions: the helpers are globals, named ps_ like the
-- rest of the interface so that a plug-in keeps clear of them.

-- Settings the host and the plug-in exchange by name.
ps_tool_reg_path = ""
ps_tool_reg_key = ""
ps_outdir = ""
ps_outpfx = ""
ps_tool_path = ""
ps_tool_key = ""
ps_output_database_filename = ""
ps_output_database_delimiter = ""
ps_output_database_quote_fields = 0
ps_autorun_tool = 0
ps_kill_tool = 0
ps_last_bagid_number = 0
ps_mailmark_item_id_special = 1
ps_datadir = ""

-- Errors ------------------------------------------------------------------

-- The interpreter's error handler: keep the message for the host, print nothing.
function _ERRORMESSAGE(text)
  ps_error = text
end

function error_message(text)
  ps_error = text
  error(text)
end

-- Stops with "Nil value passed to <caller>: <name>" unless all that the
-- caller needs was given.
function ps_check_given(caller, name, given)
  if not given then
    local shown = name
    if shown == nil then
      shown = "<unknown>"
    end
    error_message("Nil value passed to " .. caller .. ": " .. shown)
  end
end

-- The name an id stands for: a string is the name itself, anything else an
-- index into the list of names; nil when there is none.
function ps_name_of(id, names)
  if type(id) == "string" then
    return id
  end
  if id == nil then
    return nil
  end
  return names[id]
end

-- Utilities ---------------------------------------------------------------

function get_dir_sep()
  local sep = ps_get_param_value("Directory Seperator")
  if sep == nil or sep == "" then
    return "/"
  end
  return sep
end

function ps_get_version()
  return ps_version_string
end

-- "Mailing House ID (as supplied by ZEP Post)" and "Mailing House ID" name
-- the same parameter.
function ps_normalise_name(name)
  local normal = gsub(name, " +[(].*$", "")
  return normal
end

-- The directory part of a path, up to and including its last separator.
function ps_dir(path)
  pos = nil
  local i = strlen(path)
  while i > 0 and pos == nil do
    local c = strsub(path, i, i)
    if c == "\\" or c == "/" then
      pos = i
    end
    i = i - 1
  end
  if pos == nil then
    return ""
  end
  return strsub(path, 1, pos)
end

function file_exists(name)
  local f = openfile(name, "r")
  if f then
    closefile(f)
    return 1
  end
  return nil
end

function ps_load_datafiles(dir)
  if dir == nil then
    return
  end
  ps_datadir = tostring(dir)
  load_datafiles()
end

function ps_get_max_item_weight(item_format, product)
  return tonumber(CMN_GetMaxItemWeight(item_format, product))
end

function ps_is_ssc_mapping_available()
  UTIL_Debug(1, "ps_is_ssc_mapping_available")
  return MSDB_GetMappedDBase()
end

-- Ranges ------------------------------------------------------------------

-- Empty: anything. "@pattern": the value contains a match. "low-high":
-- numbers, both bounds inclusive. "a%b%c": one of the listed texts.
function ps_in_range(range, value)
  if range == nil or range == "" then
    return 1
  end
  if strsub(range, 1, 1) == "@" then
    if strfind(value, strsub(range, 2)) then
      return 1
    end
    return nil
  end
  if strfind(range, "^[0-9.]+-[0-9.]+$") then
    return ps_in_range_number(range, value)
  end
  if strfind(range, "%", 1, 1) then
    return ps_in_range_enumeration(range, value)
  end
  return nil
end

function ps_in_range_number(range, value)
  local lower, upper
  local s, e, run = strfind(range, "([^-]+)")
  if s then
    lower = tonumber(run)
    local s2, e2, run2 = strfind(range, "([^-]+)", e + 1)
    if s2 then
      upper = tonumber(run2)
    end
  end
  if not strfind(value, "^[0-9]+.?[0-9]*$") then
    return nil
  end
  local number = tonumber(value)
  if number == nil or lower == nil then
    return nil
  end
  if lower <= number and (upper == nil or number <= upper) then
    return 1
  end
  return nil
end

function ps_in_range_enumeration(range, value)
  local text = tostring(value)
  local init = 1
  while 1 do
    local s, e, run = strfind(range, "([^%%]+)", init)
    if s == nil then
      return nil
    end
    if run == text then
      return 1
    end
    init = e + 1
  end
end

-- Specials: settings handled outside the parameter registry ----------------

function ps_get_special(id)
  local value
  if id == "Tool Registry Path" then
    value = ps_tool_reg_path
  elseif id == "Tool Registry Key" then
    value = ps_tool_reg_key
  elseif id == "ZEP .zep Filename" or id == ".zep Filename" then
    value = ps_zep_global_zep_filename
  elseif id == "Output Database Filename" then
    value = ps_output_database_filename
  elseif id == "Output Database Delimiter" then
    value = ps_output_database_delimiter
  elseif id == "Output Database Quote Fields" then
    value = ps_output_database_quote_fields
  elseif id == "Autorun Tool" then
    value = ps_autorun_tool
  elseif id == "Kill Tool" then
    value = ps_kill_tool
  elseif id == "LastBagIDNumber" then
    value = ps_last_bagid_number
  elseif id == "Mailmark Unique ID" then
    value = ps_mailmark_item_id_special
  end
  return value
end

function ps_set_special(id, value)
  if id == "Output Database Filename" then
    ps_output_database_filename = tostring(value)
  elseif id == "Output Database Delimiter" then
    ps_output_database_delimiter = tostring(value)
  elseif id == "Output Database Quote Fields" then
    ps_output_database_quote_fields = tostring(value)
  elseif id == "Autorun Tool" then
    ps_autorun_tool = tostring(value)
  elseif id == "Kill Tool" then
    ps_kill_tool = tostring(value)
  elseif id == "LastBagIDNumber" then
    ps_last_bagid_number = tonumber(value)
  elseif id == "Mailmark Unique ID" then
    ps_mailmark_item_id_special = tonumber(value)
  elseif id == "Output Directory" then
    ps_outdir = tostring(value)
    local last = strsub(ps_outdir, -1)
    if last ~= "\\" and last ~= "/" then
      ps_outdir = ps_outdir .. get_dir_sep()
    end
  elseif id == "Output Prefix" then
    ps_outpfx = tostring(value)
  elseif id == "Tool Path" then
    ps_tool_path = tostring(value)
  else
    return
  end
  return 1
end

-- Parameters ----------------------------------------------------------------

function ps_init_parameters()
  parameters_count = 0
  parameters_name = {}
  parameters_table = {}
  parameters_type = {}
  parameters_default = {}
  parameters_range = {}
  parameters_desc = {}
  parameters_flags = {}
  parameters_length = {}
  parameters_value = {}

  paramtable_count = 0
  paramtable_name = {}
  paramtable_type = {}
  paramtable_flags = {}
  paramtable_numparams = {}

  input_count = 0
  input_name = {}
  input_flags = {}

  output_count = 0
  output_name = {}
  output_len = {}

  report_count = 0
  report_name = {}
  report_function = {}

  pdf_count = 0
  pdf_name = {}
  pdf_function = {}

  tool_count = 0
  tool_name = {}
  tool_function = {}

  export_count = 0
  export_name = {}
  export_options = {}
  export_function = {}

  runinfo_count = 0
  runinfo_name = {}
  runinfo_value = {}
end

function ps_add_paramtable(name, table_type, flags)
  ps_check_given("ps_add_paramtable", name, name ~= nil and table_type ~= nil and flags ~= nil)
  if paramtable_type[name] ~= nil then
    error_message("Attempt to add duplicate paramtable: " .. name)
  end
  if table_type ~= "grid" and table_type ~= "layout" then
    error_message("Invalid paramtable type (" .. table_type .. "): " .. name)
  end
  local number = tonumber(flags)
  if number == nil or number < 0 or number > 1 then
    error_message("Invalid paramtable flags (" .. flags .. "): " .. name)
  end
  paramtable_count = paramtable_count + 1
  paramtable_name[paramtable_count] = name
  paramtable_type[name] = table_type
  paramtable_flags[name] = flags
  paramtable_numparams[name] = 0
end

function ps_add_parameter(name, table_name, param_type, default, range, desc, flags, length)
  ps_check_given("ps_add_parameter", name,
                 name ~= nil and table_name ~= nil and param_type ~= nil and default ~= nil and range ~= nil)
  local declared = name
  name = ps_normalise_name(name)
  if parameters_type[name] ~= nil then
    error_message("Attempt to add duplicate parameter: " .. declared)
  end
  if param_type ~= "string" and param_type ~= "number" then
    error_message("Invalid parameter type (" .. param_type .. "): " .. declared)
  end
  if paramtable_type[table_name] == nil then
    error_message("No such parameter table (" .. table_name .. "): " .. declared)
  end
  if not ps_in_range(range, default) then
    error_message("Attempt to add out of range parameter: " .. declared)
  end
  parameters_count = parameters_count + 1
  parameters_name[parameters_count] = declared
  parameters_table[name] = table_name
  parameters_type[name] = param_type
  parameters_default[name] = default
  parameters_range[name] = range
  parameters_desc[name] = desc
  parameters_flags[name] = flags
  parameters_length[name] = length
  ps_set_param_value(name, default)
  paramtable_numparams[table_name] = paramtable_numparams[table_name] + 1
end

function ps_get_paramtable(id)
  local name = ps_name_of(id, paramtable_name)
  if name == nil then
    return
  end
  return name, paramtable_type[name], paramtable_flags[name], paramtable_numparams[name]
end

function ps_get_parameter(id)
  local name = ps_name_of(id, parameters_name)
  if name == nil then
    return
  end
  local key = ps_normalise_name(name)
  return name, parameters_table[key], parameters_default[key], parameters_range[key],
         parameters_desc[key], parameters_flags[key], parameters_length[key]
end

function ps_get_param_value(id)
  local name = ps_name_of(id, parameters_name)
  if name == nil then
    return
  end
  name = ps_normalise_name(map_old_param_name_to_new(name))
  local special = ps_get_special(name)
  if special ~= nil then
    return special
  end
  return parameters_value[name]
end

function ps_set_param_value(id, value)
  local name = ps_name_of(id, parameters_name)
  if name == nil then
    error_message("No parameter ID given.")
  end
  if value == nil then
    error_message(format("No value given for %s.", name))
  end
  name = ps_normalise_name(map_old_param_name_to_new(name))
  if ps_set_special(name, value) then
    return
  end
  if parameters_type[name] == "number" then
    if value == "" or tonumber(value) == nil then
      error_message(format("Value for %s is not a number.", name))
    end
  end
  if not ps_in_range(parameters_range[name], value) then
    error_message(format("%s is not in range.", name))
  end
  parameters_value[name] = tostring(value)
  update_defaults(name)
end

function ps_is_parameter_in_range(id, value)
  local name = ps_name_of(id, parameters_name)
  if name == nil then
    error_message("No parameter ID given.")
  end
  if value == nil then
    error_message(format("No value given for %s.", name))
  end
  name = ps_normalise_name(map_old_param_name_to_new(name))
  local range = parameters_range[name]
  if range == nil then
    error_message(format("Parameter '%s' does not exist", name))
  end
  local status
  if name == s_customer_postcode then
    if ps_product == s_presort then
      status = 1
    else
      local postcode = gsub(value, " ", "")
      if postcode == "" then
        status = 1
      else
        postcode = strupper(postcode)
        local outward, inward = Kelvane_SplitPostcode(postcode)
        if inward ~= nil and inward ~= "" then
          postcode = outward .. " " .. inward
        else
          postcode = outward
        end
        status = Kelvane_OkPostcodeFormat(postcode)
      end
    end
  else
    status = ps_in_range(range, value)
  end
  if status == nil then
    status = 0
  end
  return status
end

function ps_has_parameter(id)
  local name = ps_name_of(id, parameters_name)
  if name == nil then
    return 0
  end
  name = ps_normalise_name(map_old_param_name_to_new(name))
  if parameters_type[name] ~= nil then
    return 1
  end
  return 0
end

function map_old_param_name_to_new(name)
  local new_name = name
  if name == "Customer ID (as supplied by ZEP Post)" then
    new_name = "Customer ID"
  elseif name == "Mailing House ID (as supplied by ZEP Post)" then
    new_name = "Mailing House ID"
  elseif name == "ZEP Handover Day" then
    new_name = "Handover Day"
  elseif name == "ZEP Handover Month" then
    new_name = "Handover Month"
  elseif name == "ZEP Handover Year" then
    new_name = "Handover Year"
  elseif s_minimum_bag_items_for_larger_items ~= nil and name == s_minimum_bag_items_for_larger_items then
    new_name = s_minimum_container_items_for_larger_items
  end
  return new_name
end

-- Defaults that follow the product and presentation types.
function update_defaults(name)
  UTIL_Debug(1, "update_defaults", name)
  if name == s_product_type then
    if ps_has_parameter(s_minimum_container_items_for_larger_items) == 1 then
      change_param_default(s_minimum_container_items_for_larger_items, CMN_GetLargerItemContainerDefault())
    end
    if ps_has_parameter(s_minimum_tray_items_for_letters) == 1 then
      change_param_default(s_minimum_tray_items_for_letters, CMN_GetLetterTrayDefault())
    end
  elseif name == s_presentation_type then
    if ps_has_parameter(s_maximum_bag_weight) == 1 then
      change_param_default(s_maximum_bag_weight, CMN_GetMaxContainerWeightDefault())
    end
  end
end

-- A value still at its old default follows the new default; one the user
-- changed keeps the user's choice.
function change_param_default(name, default)
  ps_check_given("change_param_default", name, name ~= nil and default ~= nil)
  UTIL_Debug(1, "change_param_default(" .. name .. ", " .. default .. ")")
  name = ps_normalise_name(name)
  local old = parameters_default[name]
  if old == default then
    return
  end
  UTIL_Debug(1, "change_param_default for \"" .. name .. "\" from " .. old .. " to " .. default)
  parameters_default[name] = default
  if tostring(parameters_value[name]) == tostring(old) then
    UTIL_Debug(1, "change_param_default for \"" .. name .. "\" current value matches default, updating")
    ps_set_param_value(name, default)
  end
end

-- Declarations of the plug-in's other lists ---------------------------------

function ps_add_input(name, flags)
  if name == nil then
    error_message("Nil value passed to ps_add_input: <unknown>")
  end
  if flags == nil then
    flags = 0
  end
  input_count = input_count + 1
  input_name[input_count] = name
  input_flags[input_count] = flags
end

function ps_add_output(name, length)
  ps_check_given("ps_add_output", name, name ~= nil and length ~= nil)
  local number = tonumber(length)
  if number == nil then
    error_message("ps_add_output: Invalid length for " .. name)
  end
  output_count = output_count + 1
  output_name[output_count] = name
  output_len[name] = number
end

function ps_add_report(name, func)
  ps_check_given("ps_add_report", name, name ~= nil and func ~= nil)
  report_count = report_count + 1
  report_name[report_count] = name
  report_function[name] = func
end

function ps_add_pdf(name, func)
  ps_check_given("ps_add_pdf", name, name ~= nil and func ~= nil)
  pdf_count = pdf_count + 1
  pdf_name[pdf_count] = name
  pdf_function[name] = func
end

function ps_add_tool(name, func)
  ps_check_given("ps_add_tool", name, name ~= nil and func ~= nil)
  tool_count = tool_count + 1
  tool_name[tool_count] = name
  tool_function[name] = func
end

function ps_add_export(name, options, func)
  ps_check_given("ps_add_export", name, name ~= nil and options ~= nil)
  export_count = export_count + 1
  export_name[export_count] = name
  export_options[export_count] = options
  export_function[export_count] = func
end

function ps_add_runinfo(name, func)
  runinfo_count = runinfo_count + 1
  runinfo_name[runinfo_count] = name
  runinfo_value[runinfo_count] = func
end

-- Queries of the other lists -------------------------------------------------

function ps_get_input(i)
  if i == nil then
    return
  end
  local name = input_name[i]
  if name == nil then
    return
  end
  return name, input_flags[i]
end

function ps_get_output(id)
  local name = ps_name_of(id, output_name)
  if name == nil then
    return
  end
  return name, output_len[name]
end

function ps_get_report(i)
  if i == nil then
    return
  end
  return report_name[i]
end

function ps_get_pdf(i)
  if i == nil then
    return
  end
  return pdf_name[i]
end

function ps_get_tool(i)
  if i == nil then
    return
  end
  return tool_name[i]
end

function ps_get_export(i)
  if i == nil then
    return
  end
  return export_name[i]
end

function ps_report(id)
  local name = ps_name_of(id, report_name)
  if name == nil then
    return
  end
  local func = report_function[name]
  if func == nil then
    return nil
  end
  return func()
end

function ps_pdf(id, pdf_file)
  local name = ps_name_of(id, pdf_name)
  if name == nil then
    return
  end
  local func = pdf_function[name]
  if func == nil then
    return nil
  end
  return func(pdf_file)
end

function ps_tool(id, tool_registry_key)
  local name = ps_name_of(id, tool_name)
  if name == nil then
    return
  end
  local func = tool_function[name]
  if func == nil then
    return nil
  end
  return func(tool_registry_key)
end

-- Export options are numbered from 0.
function ps_get_export_option_count(eid)
  if eid == nil then
    return
  end
  local options = export_options[eid]
  if options == nil then
    return
  end
  return getn(options) + 1
end

function ps_export_option(eid, oid)
  if eid == nil or oid == nil then
    return
  end
  local options = export_options[eid]
  if options == nil then
    return
  end
  return options[oid]
end

function ps_run_export(eid, oid, file)
  if eid == nil and oid == nil then
    return
  end
  local func = export_function[eid]
  func(file, ps_export_option(eid, oid))
  return 1
end

function ps_get_runinfo_name(i)
  if i == nil then
    return
  end
  return runinfo_name[i]
end

function ps_get_runinfo_value(i)
  if i == nil then
    return
  end
  local func = runinfo_value[i]
  return func()
end
