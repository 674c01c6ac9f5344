-- In a man page a link reads as its text, and the docs' pictures are left
-- to the docs.
function Link(el) return el.content end
function Image(el) return {} end

-- A table becomes a list: each row's first cell the tag, the other cells
-- beneath it under their column's heading. A terminal's width leaves a wide
-- table's columns too narrow to set, and troff warns of every such line.
local function cell_inlines(cell)
  return pandoc.utils.blocks_to_inlines(cell.contents)
end

function Table(el)
  local headings = {}
  if #el.head.rows > 0 then
    for i, cell in ipairs(el.head.rows[1].cells) do headings[i] = cell_inlines(cell) end
  end
  local items = {}
  for _, body in ipairs(el.bodies) do
    for _, row in ipairs(body.body) do
      local term = cell_inlines(row.cells[1])
      local blocks = {}
      for i = 2, #row.cells do
        local text = cell_inlines(row.cells[i])
        if #text > 0 then
          local line = {}
          if headings[i] and #headings[i] > 0 then
            for _, inline in ipairs(headings[i]) do table.insert(line, inline) end
            table.insert(line, pandoc.Str(":"))
            table.insert(line, pandoc.Space())
          end
          for _, inline in ipairs(text) do table.insert(line, inline) end
          table.insert(blocks, pandoc.Plain(line))
        end
      end
      table.insert(items, {term, {blocks}})
    end
  end
  return pandoc.DefinitionList(items)
end
