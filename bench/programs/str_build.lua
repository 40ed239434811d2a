local s = ""
for i = 1, 10000 do s = s .. "ab" end
print(#s) print('"' .. s:sub(101, 106) .. '"')
