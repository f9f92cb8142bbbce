-- wrk script: dashboard pages, job pages and decisions, as a user clicks.
-- Every tenth request is a decision post, the rest pages.
local counter = 0
local jobs = tonumber(os.getenv("JOBS") or "100000")
local decisions = {"APPLY", "SAVE", "PASS"}

request = function()
  counter = counter + 1
  local id = math.random(1, jobs)
  local kind = counter % 10
  if kind == 0 then
    return wrk.format("POST", "/job/" .. id .. "/decision",
      {["Content-Type"] = "application/x-www-form-urlencoded"},
      "decision=" .. decisions[math.random(1, 3)])
  elseif kind % 2 == 1 then
    return wrk.format("GET", "/")
  else
    return wrk.format("GET", "/job/" .. id)
  end
end

local failures = 0
response = function(status, headers, body)
  if status >= 400 then failures = failures + 1 end
end
