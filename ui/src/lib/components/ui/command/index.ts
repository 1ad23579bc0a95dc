import Empty from './command-empty.svelte';
import Group from './command-group.svelte';
import Input from './command-input.svelte';
import Item from './command-item.svelte';
import List from './command-list.svelte';
import Separator from './command-separator.svelte';
import Root from './command.svelte';

export {
  Root,
  Input,
  List,
  Empty,
  Group,
  Item,
  Separator,
  Root as Command,
  Input as CommandInput,
  List as CommandList,
  Empty as CommandEmpty,
  Group as CommandGroup,
  Item as CommandItem,
  Separator as CommandSeparator,
};
