local s = 0
for i = 1, 2500 do
  for j = 1, i do
    if (i + j) > 2500 then s = s + 1 else s = s - 1 end
  end
end
print(s)
