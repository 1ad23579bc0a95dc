import Content from './tooltip-content.svelte';
import Provider from './tooltip-provider.svelte';
import Trigger from './tooltip-trigger.svelte';
import Root from './tooltip.svelte';

export {
  Root,
  Trigger,
  Content,
  Provider,
  Root as Tooltip,
  Trigger as TooltipTrigger,
  Content as TooltipContent,
  Provider as TooltipProvider,
};
