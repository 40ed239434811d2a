local protoView = {}
protoView.__index = protoView
function protoView:Width() return self.right - self.left end
function protoView:Label() return self.title .. " (" .. self:Width() .. ")" end
function protoView:Depth() if self._parent then return 1 + self._parent:Depth() else return 0 end end
local root = setmetatable({title = "root", left = 0, right = 1000, children = {}}, protoView)
local views, entries, x = {}, {}, 11
for i = 0, 199 do
  local v = setmetatable({_parent = root, title = "view" .. i, left = i, right = i * 3 + 10}, protoView)
  root.children[#root.children + 1] = v
  views[#views + 1] = v
end
for i = 0, 1999 do
  x = (x * 75 + 74) % 65537
  entries[#entries + 1] = {id = i, name = "item" .. x % 500, size = x % 1000, owner = views[i % 200 + 1]}
end
local labels, depths, widths, check = 0, 0, 0, 0
for round = 1, 30 do
  for _, v in ipairs(views) do
    labels = labels + #v:Label()
    depths = depths + v:Depth()
  end
  local big = {}
  for _, e in ipairs(entries) do if e.size > 500 then big[#big + 1] = e end end
  local ws = {}
  for _, e in ipairs(big) do ws[#ws + 1] = e.owner:Width() end
  for _, w in ipairs(ws) do widths = widths + w end
  table.sort(big, function (p, q) return p.size < q.size or (p.size == q.size and p.id < q.id) end)
  check = (check + big[1].id + big[#big].id) % 100000
end
print(labels) print(depths) print(widths) print(check)
