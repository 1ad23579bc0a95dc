import { Select as SelectPrimitive } from 'bits-ui';
import Content from './select-content.svelte';
import Item from './select-item.svelte';
import ScrollDownButton from './select-scroll-down-button.svelte';
import ScrollUpButton from './select-scroll-up-button.svelte';
import Trigger from './select-trigger.svelte';
import Value from './select-value.svelte';

const Root = SelectPrimitive.Root;
const Group = SelectPrimitive.Group;
const Portal = SelectPrimitive.Portal;

export {
  Root,
  Trigger,
  Value,
  Portal,
  Content,
  Group,
  Item,
  ScrollUpButton,
  ScrollDownButton,
  Root as Select,
  Trigger as SelectTrigger,
  Value as SelectValue,
  Portal as SelectPortal,
  Content as SelectContent,
  Group as SelectGroup,
  Item as SelectItem,
  ScrollUpButton as SelectScrollUpButton,
  ScrollDownButton as SelectScrollDownButton,
};
